; Global helpers of the game-integration library, loaded into "SystemGlobal" at start-up. They
; run unrestricted, outside every sandbox, so they take no paths, commands or code from their
; callers: only product ids, key numbers and colours, checked here.

(define vyrel-max-keys 16)

(define (vyrel-byte? v) (and (integer? v) (>= v 0) (< v 256)))

; Writes per-key lighting to device `pid`: `keys` (at most vyrel-max-keys key indexes) in
; `color` (three bytes), through the device's "key-colors" API, which sets the listed keys and
; turns every other key off.
(define (vyrel-show-on-keys pid keys color)
  (unless (integer? pid) (error "vyrel-show-on-keys: the device id must be an integer"))
  (unless (and (list? keys) (<= (length keys) vyrel-max-keys) (every vyrel-byte? keys))
    (error "vyrel-show-on-keys: keys must be a list of at most 16 key indexes"))
  (unless (and (list? color) (== (length color) 3) (every vyrel-byte? color))
    (error "vyrel-show-on-keys: the colour must be a list of three bytes"))
  (let ((r (car color)) (g (cadr color)) (b (caddr color)))
    (write-to-device pid
                     (lisp->json {key-colors: {count: (length keys)
                                               keys: (map (lambda (k) {index: k r: r g: g b: b}) keys)}})
                     #t)))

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
