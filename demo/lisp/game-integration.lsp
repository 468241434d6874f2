; Global helpers of the game-integration library, loaded into "SystemGlobal" at start-up. They
; run unrestricted, outside every sandbox, so they take no paths, commands or code from their
; callers: only product ids, key numbers and colours, checked here.

(define vyrel-max-keys 16)

; True when `values` is a list of integers from 0 to 255 (built-ins only: this runs on every
; lighting write).
(define (vyrel-bytes? values)
  (and (list? values) (every integer? values) (or (nil? values) (and (>= (min values) 0) (< (max values) 256)))))

; A writer of per-key lighting on `keys` (at most vyrel-max-keys key indexes, checked here once):
; (writer pid color) writes `color` (three bytes) to those keys of device `pid`, through the
; device's "key-colors" API, which lights the listed keys in one colour and turns every other key
; off. The keys' part of the settings text is made here, once, so a handler that lights the same
; keys on every event builds only the colour's part.
(define (vyrel-key-colors-writer keys)
  (unless (and (vyrel-bytes? keys) (<= (length keys) vyrel-max-keys))
    (error "vyrel-show-on-keys: keys must be a list of at most 16 key indexes"))
  (let ((tail (str ",\"count\":" (length keys) ",\"keys\":" (lisp->json keys) "}}")))
    (lambda (pid color)
      (unless (integer? pid) (error "vyrel-show-on-keys: the device id must be an integer"))
      ; A list of three integers from 0 to 255, checked here (not in a function of its own: this
      ; runs on every lighting write).
      (unless (and (list? color) (== (length color) 3)
                   (integer? (car color)) (integer? (cadr color)) (integer? (caddr color))
                   (>= (min color) 0) (< (max color) 256))
        (error "vyrel-show-on-keys: the colour must be a list of three bytes"))
      (write-to-device pid (str "{\"key-colors\":{\"r\":" (car color) ",\"g\":" (cadr color) ",\"b\":" (caddr color) tail) #t))))

; Writes per-key lighting to device `pid`: `keys` in `color`, as a writer of those keys does.
(define (vyrel-show-on-keys pid keys color)
  (unless (integer? pid) (error "vyrel-show-on-keys: the device id must be an integer"))
  ((vyrel-key-colors-writer keys) pid color))

; Shows a picture on the screen of device `pid`: `pixels` is a byte array of 640 bytes, a 128 by
; 40 screen in the first column packer's layout, written through the device's "screen" API.
(define vyrel-screen-bytes 640)
(define (vyrel-write-screen pid pixels)
  (unless (integer? pid) (error "vyrel-write-screen: the device id must be an integer"))
  (unless (bytearray? pixels) (error "vyrel-write-screen: the picture must be a byte array of 640 bytes"))
  (let ((bytes (bytearray->list pixels)))
    (unless (== (length bytes) vyrel-screen-bytes)
      (error "vyrel-write-screen: the picture must be a byte array of 640 bytes"))
    (write-to-device pid (lisp->json {screen: {pixels: bytes}}) #t)))

; The texts of device `pid`'s device types (symbols by their names).
(define (vyrel-device-type-texts pid)
  (unless (integer? pid) (error "vyrel-device-type-texts: the device id must be an integer"))
  (let ((types (call-device-function-call-error-is-nil pid 'device-type)))
    (if (list? types) (map str types) '())))

; True when device `pid` lists `type` (a text) among its device types.
(define (vyrel-device-has-type? pid type)
  (unless (integer? pid) (error "vyrel-device-has-type?: the device id must be an integer"))
  (and (string? type) (member type (vyrel-device-type-texts pid)) #t))

; The hub's handler documents are JSON objects; handler code written in Parenth is not.
(define (vyrel-handler-document? text)
  (string-prefix? "{\"" (string-trim text)))

; Installs the handlers of one game event at `level`: handler documents become one handler that
; runs them all, in order, each made ready once here (see vyrel-document-runner); other texts are
; handler code, read here and evaluated only in the game's sandbox, by the binding itself.
(define (vyrel-install-handlers level game event metadata texts)
  (for-each (lambda (text) (unless (string? text) (error "handler text must be a string"))) texts)
  (let ((documents (map json->lisp (filter vyrel-handler-document? texts)))
        (code (filter (lambda (text) (not (vyrel-handler-document? text))) texts))
        (range (list (or (get-slot-or-nil metadata min-value:) 0) (or (get-slot-or-nil metadata max-value:) 100))))
    (for-each (lambda (text) (eval (list 'handler-with-level level game event (parse text)))) code)
    ; The documents are made ready in the game's sandbox, where the binding evaluates its form.
    (unless (nil? documents)
      (eval (list 'handler-with-level level game event
                  (list 'vyrel-documents-handler
                        (list 'map (list 'lambda '(document) (list 'vyrel-document-runner 'document (list 'quote range)))
                              (list 'quote documents))))))))

(define (create-and-install-handler-for-specific-device-data game event metadata game-handlers user-handlers)
  (unless (and (string? game) (string? event)) (error "game and event must be strings"))
  (vyrel-install-handlers GameSpecificLevel game event metadata game-handlers)
  (vyrel-install-handlers UserGameSpecificLevel game event metadata user-handlers)
  'ok)

; A core that starts again (after a crash, or with a new hub) takes the games' stored events and
; their bindings back from the hub. Without a hub to ask it starts with none, and says so.
(on-error (load-stored-game-events)
          (lambda (err) (write-log "The stored game events were not loaded: " err)))
