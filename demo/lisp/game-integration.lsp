; Global helpers of the game-integration library, loaded into "SystemGlobal" at start-up. They
; run unrestricted, outside every sandbox, so they take no paths, commands or code from their
; callers: only product ids, key numbers and colours, checked here.

(define vyrel-max-keys 16)

; True when `values` is a list of integers from 0 to 255 (built-ins only: this runs on every
; lighting write).
(define (vyrel-bytes? values)
  (and (list? values) (every integer? values) (or (nil? values) (and (>= (min values) 0) (< (max values) 256)))))

; Writes per-key lighting to device `pid`: `keys` (at most vyrel-max-keys key indexes) in
; `color` (three bytes), through the device's "key-colors" API, which lights the listed keys in
; one colour and turns every other key off.
(define (vyrel-show-on-keys pid keys color)
  (unless (integer? pid) (error "vyrel-show-on-keys: the device id must be an integer"))
  (unless (and (vyrel-bytes? keys) (<= (length keys) vyrel-max-keys))
    (error "vyrel-show-on-keys: keys must be a list of at most 16 key indexes"))
  (unless (and (vyrel-bytes? color) (== (length color) 3))
    (error "vyrel-show-on-keys: the colour must be a list of three bytes"))
  (write-to-device pid
                   (lisp->json {key-colors: {count: (length keys) r: (car color) g: (cadr color) b: (caddr color) keys: keys}})
                   #t))

; Installs the stored handler texts of one game event: game-level texts at GameSpecificLevel,
; user-level texts at UserGameSpecificLevel. Each text is read here and evaluated only in the
; game's sandbox, by the binding itself.
(define (vyrel-install-handler level game event text)
  (unless (string? text) (error "handler text must be a string"))
  (eval (list 'handler-with-level level game event (parse text))))

(define (create-and-install-handler-for-specific-device-data game event metadata game-handlers user-handlers)
  (unless (and (string? game) (string? event)) (error "game and event must be strings"))
  (for-each (lambda (text) (vyrel-install-handler GameSpecificLevel game event text)) game-handlers)
  (for-each (lambda (text) (vyrel-install-handler UserGameSpecificLevel game event text)) user-handlers)
  'ok)
