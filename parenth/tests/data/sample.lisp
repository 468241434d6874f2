; A small source file for the reader's tests.
(define answer 42)
'quoted
"text with \"quotes\""   ; a trailing comment
[1 2 3]
