;; The association-list cases of bench/parenth_eval written for Guile 3, to compare the two
;; evaluators side by side on one machine:
;;   GUILE_JIT_THRESHOLD=-1 guile --no-auto-compile -s bench/parenth_eval_guile_alist.scm
;; Parenth's acons looks for the key first (by equality, as Guile's assoc does) and replaces an
;; existing pair's value in place; only a new key adds a pair in front. p-acons does the same.
(define (p-acons k v al)
  (let ((p (assoc k al)))
    (if p (begin (set-cdr! p v) al) (acons k v al))))
(define (build-alist n)
  (do ((i 0 (+ i 1)) (al '() (p-acons i (* i 2) al))) ((= i n) al)))
(define (walk-alist al)
  (do ((c al (cdr c)) (sum 0 (+ sum (cdr (car c))))) ((null? c) sum)))
(define big-alist (build-alist 10000))
;; Best and mean milliseconds of `reps` runs, each checked against the expected value.
(define (time-it name thunk want reps)
  (let loop ((i 0) (best 1e9) (total 0))
    (if (= i reps)
        (begin (display name) (display " best ") (display best) (display " ms mean ")
               (display (/ total reps)) (display " ms") (newline))
        (let* ((t0 (get-internal-real-time)) (r (thunk))
               (ms (exact->inexact (/ (* 1000 (- (get-internal-real-time) t0)) internal-time-units-per-second))))
          (if (not (equal? r want)) (error "wrong result" r))
          (loop (+ i 1) (min best ms) (+ total ms))))))
(time-it "Alist10000" (lambda () (walk-alist (build-alist 10000))) 99990000 10)
(time-it "Alist10000Walk" (lambda () (walk-alist big-alist)) 99990000 200)
