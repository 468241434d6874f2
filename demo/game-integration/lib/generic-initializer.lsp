; The game-integration library: every game sandbox evaluates this file once, before the sandbox
; is restricted. It answers the messages the core sends a sandbox and gives handler code a small
; vocabulary for lighting. Everything here runs restricted once the sandbox is published; device
; writes go through the global helpers of lisp/game-integration.lsp.

; Per-device state: pid -> {pid: lit-keys: lit-color: zones:}.
(define vyrel-device-states '())

(define (vyrel-device-state pid)
  (let ((found (assoc pid vyrel-device-states)))
    (if found
        (cdr found)
        (let ((state {pid: pid lit-keys: '() lit-color: '(0 0 0) zones: '()}))
          (set! vyrel-device-states (acons pid state vyrel-device-states))
          state))))

; Lights `keys` of device `pid` in `color` (a list of three bytes) and claims its lighting.
(define (show-on-keys pid keys color)
  (vyrel-light-keys pid keys color (vyrel-key-colors-writer keys)))

; The same through `write`, a writer of those keys (vyrel-key-colors-writer).
; The device's state is looked up here before vyrel-device-state is called to make it: this runs on
; every lit event, and a call costs more than the look-up.
(define (vyrel-light-keys pid keys color write)
  (let* ((found (assoc pid vyrel-device-states))
         (state (if found (cdr found) (vyrel-device-state pid))))
    (set-slot! state lit-keys: keys)
    (set-slot! state lit-color: color)
    (write pid color)
    (handle-device-id pid LightingType)))

; The device types of each device, read once from its description while it stays connected: a
; device that connects again may come with another description.
(define vyrel-device-types '())

(define (vyrel-forget-device-types pid)
  (set! vyrel-device-types (remove (lambda (entry) (equal? (car entry) pid)) vyrel-device-types)))

(define (vyrel-has-type? pid type)
  (and (string? type)
       (let ((found (assoc pid vyrel-device-types)))
         (member type (if found
                          (cdr found)
                          (let ((texts (vyrel-device-type-texts pid)))
                            (set! vyrel-device-types (acons pid texts vyrel-device-types))
                            texts))))
       #t))

; Calls (fn pid) for every device whose lighting no earlier handler level claimed.
(define (for-each-unhandled-lighting-device fn)
  (for-each fn (unhandled-device-ids LightingType)))

; The hub's handler documents. A "color" document lights the keys of its "zone" on each device of
; its "device-type" whose lighting no earlier level claimed. Its "color" is fixed ({"red" "green"
; "blue"}) or follows the event's value along a gradient ({"gradient": {"zero": colour,
; "hundred": colour}}), the value taken as its place in the event's range (clamped to it).
(define vyrel-zones
  '(("function-keys" 58 59 60 61 62 63 64 65 66 67 68 69)
    ("number-keys" 30 31 32 33 34 35 36 37 38 39)
    ("wasd" 26 4 22 7)))

(define (vyrel-clamp x low high) (if (< x low) low (if (> x high) high x)))

(define (vyrel-rgb color)
  (map (lambda (c) (vyrel-clamp (integer (or c 0)) 0 255))
       (list (get-slot-or-nil color red:) (get-slot-or-nil color green:) (get-slot-or-nil color blue:))))

(define (vyrel-document-color document data range)
  (let ((color (get-slot-or-nil document color:)))
    (if (has-slot? color gradient:)
        (let* ((gradient (get-slot color gradient:))
               (low (car range))
               (high (if (> (cadr range) low) (cadr range) (+ low 1)))
               (value (vyrel-clamp (or (get-slot-or-nil data value:) low) low high))
               (zero (vyrel-rgb (get-slot-or-nil gradient zero:)))
               (hundred (vyrel-rgb (get-slot-or-nil gradient hundred:))))
          (map (lambda (from to) (+ from (quotient (* (- to from) (- value low)) (- high low)))) zero hundred))
        (vyrel-rgb color))))

(define (vyrel-run-handler-documents documents data range)
  (for-each
    (lambda (document)
      (when (equal? (get-slot-or-nil document mode:) "color")
        (let ((keys (cdr (or (assoc (get-slot-or-nil document zone:) vyrel-zones) '(#f))))
              (color (vyrel-document-color document data range)))
          (for-each-unhandled-lighting-device
            (lambda (pid)
              (when (vyrel-has-type? pid (get-slot-or-nil document device-type:))
                (show-on-keys pid keys color)))))))
    documents))

; A document made ready to run, once, when it is bound: (runner data) does what
; vyrel-run-handler-documents does with that document, with its keys, device type, colours and
; range read out beforehand. A document that cannot be read out that way runs as it is, on each
; event, so it fails where it would have failed.
(define (vyrel-document-runner document range)
  (on-error (vyrel-ready-document document range)
            (lambda (err) (lambda (data) (vyrel-run-handler-documents (list document) data range)))))

(define (vyrel-ready-document document range)
  (cond
    ((equal? (get-slot-or-nil document mode:) "color")
     (let* ((keys (cdr (or (assoc (get-slot-or-nil document zone:) vyrel-zones) '(#f))))
            (write (vyrel-key-colors-writer keys))
            (type (get-slot-or-nil document device-type:))
            (color-for (vyrel-document-color-for document range)))
       ; Runs on every event: a device whose types are known is looked up here, and
       ; vyrel-has-type? is called only to read them (a call costs more than the look-up).
       (lambda (data)
         (let ((color (color-for data)))
           (for-each (lambda (pid)
                       (when (let ((found (assoc pid vyrel-device-types)))
                               (if found (member type (cdr found)) (vyrel-has-type? pid type)))
                         (vyrel-light-keys pid keys color write)))
                     (unhandled-device-ids LightingType))))))
    ((equal? (get-slot-or-nil document mode:) "screen") (vyrel-ready-screen-document document))
    (#t (lambda (data) 'ok))))

; A "screen" document shows text lines on every device whose screen no earlier level claimed.
; Its "datas" are value ranges ({"low" "high" "datas"}); the first range holding the event's value
; (0 without one) shows the lines of its first frame. A line with "has-text" reads "prefix", then
; the value of its "arg" (handler code of its own, evaluated here with `value` bound to the
; event's value), then the event's "context-frame-key" slot of its "frame" (or of the data
; itself), then "suffix". The demo screen has one weight of one font, so "bold" draws as the rest;
; the frame stays until the next one ("length-millis" and "repeats" are not kept).
(define (vyrel-ready-screen-document document)
  (let ((ranges (map (lambda (r)
                       (let ((frame (car (or (get-slot-or-nil r datas:) (list {})))))
                         (list (or (get-slot-or-nil r low:) 0) (or (get-slot-or-nil r high:) 0)
                               (map vyrel-ready-screen-line (or (get-slot-or-nil frame lines:) '())))))
                     (or (get-slot-or-nil document datas:) '()))))
    (lambda (data)
      (let* ((value (or (get-slot-or-nil data value:) 0))
             (chosen (vyrel-first (lambda (r) (and (>= value (car r)) (<= value (cadr r)))) ranges)))
        (when chosen
          (let ((pixels (vyrel-draw-screen-texts (map (lambda (line) (line data value)) (caddr chosen)))))
            (for-each (lambda (pid) (vyrel-write-screen pid pixels) (handle-device-id pid ScreenedType))
                      (unhandled-device-ids ScreenedType))))))))

(define (vyrel-first ok? items)
  (cond ((nil? items) #f) ((ok? (car items)) (car items)) (#t (vyrel-first ok? (cdr items)))))

(define (vyrel-text x) (if (nil? x) "" (str x)))

; A line of a screen document as (line data value) giving its text.
(define (vyrel-ready-screen-line line)
  (if (not (equal? (get-slot-or-nil line has-text:) #t))
      (lambda (data value) "")
      (let ((prefix (vyrel-text (get-slot-or-nil line prefix:)))
            (suffix (vyrel-text (get-slot-or-nil line suffix:)))
            (arg (let ((text (get-slot-or-nil line arg:)))
                   (if (string? text) (eval (list 'lambda '(value) (parse text))) (lambda (value) ""))))
            (key (let ((k (get-slot-or-nil line context-frame-key:)))
                   (and (string? k) (not (equal? k "")) (intern (str k ":"))))))
        (lambda (data value)
          (str prefix (vyrel-text (arg value))
               (if key (vyrel-text (get-slot-or-nil (or (get-slot-or-nil data frame:) data) key)) "")
               suffix)))))

; The demo screen's picture (128 by 40, the first column packer's layout) of up to two text lines.
(define (vyrel-draw-screen-texts texts)
  (convert-to-column-packed-byte-format
    (get-bw-bitpacked-icon-image-reverse-bytepacking-from-rgba-image-data
      (multiline-text-to-rgba-image-data (map (lambda (text) {text: text}) texts) 128 40 0 (length texts) '()))
    128 40))

; vyrel-document-color as a function of the event's data alone.
(define (vyrel-document-color-for document range)
  (let ((color (get-slot-or-nil document color:)))
    (if (has-slot? color gradient:)
        (let* ((gradient (get-slot color gradient:))
               (low (car range))
               (high (if (> (cadr range) low) (cadr range) (+ low 1)))
               (span (- high low))
               (zero (vyrel-rgb (get-slot-or-nil gradient zero:)))
               (hundred (vyrel-rgb (get-slot-or-nil gradient hundred:)))
               (r (car zero)) (g (cadr zero)) (b (caddr zero))
               (dr (- (car hundred) r)) (dg (- (cadr hundred) g)) (db (- (caddr hundred) b)))
          ; Runs on every event: vyrel-clamp is written out here.
          (lambda (data)
            (let* ((value (or (get-slot-or-nil data value:) low))
                   (offset (- (if (< value low) low (if (> value high) high value)) low)))
              (list (+ r (quotient (* dr offset) span)) (+ g (quotient (* dg offset) span)) (+ b (quotient (* db offset) span))))))
        (let ((fixed (vyrel-rgb color)))
          (lambda (data) fixed)))))

; The handler of the documents' runners: the one runner itself, or one that runs them all in order.
(define (vyrel-documents-handler runners)
  (if (nil? (cdr runners))
      (car runners)
      (lambda (data) (for-each (lambda (run) (run data)) runners))))

; Messages of the core, sent to every device state of `target` (a product id, or a specifier
; symbol for every device this game has lit): reset:, flush-merged-lighting:, remove-zone:.
(define (on-device-all-connected target message . args)
  (for-each
    (lambda (entry)
      (when (or (symbol? target) (equal? target (car entry)))
        (let ((state (cdr entry)))
          (cond
            ((equal? message 'reset:)
             (set-slot! state lit-keys: '())
             (vyrel-show-on-keys (car entry) '() '(0 0 0)))
            ((equal? message 'flush-merged-lighting:)
             (vyrel-show-on-keys (car entry) (get-slot state lit-keys:) (get-slot state lit-color:)))
            ((equal? message 'remove-zone:)
             (set-slot! state zones: (remove (lambda (z) (equal? z (car args))) (get-slot state zones:))))))))
    vyrel-device-states)
  'ok)

(define Generic-Initializer
  {uninitialized: #t
   game: ""
   devices: '()
   screener-names: '()
   initialize: (lambda (active game-name)
                 (set! game game-name)
                 (when (and active uninitialized)
                   (set! uninitialized #f)
                   (notify-vyrel-init-changed game-name #t))
                 'ok)
   deinitialize: (lambda ()
                   (for-each (lambda (entry) (on-device-all-connected (car entry) 'reset:)) vyrel-device-states)
                   (set! uninitialized #t)
                   'ok)
   reinitialize-if-active: (lambda (game-name)
                             (unless uninitialized
                               (for-each (lambda (entry) (on-device-all-connected (car entry) 'flush-merged-lighting:))
                                         vyrel-device-states))
                             'ok)
   add-device-if-active: (lambda (pid game-name)
                           (vyrel-forget-device-types pid)
                           (unless uninitialized (set! devices (cons pid devices)))
                           'ok)
   on-all-flashers: (lambda (message . args)
                      (when (equal? message 'remove-device:)
                        (vyrel-forget-device-types (cadr args))
                        (set! devices (remove (lambda (d) (equal? d (cadr args))) devices))
                        (set! vyrel-device-states
                              (remove (lambda (entry) (equal? (car entry) (cadr args))) vyrel-device-states)))
                      'ok)
   get-initialization-status: (lambda ()
                                (map (lambda (entry) (list game 'lighting (not uninitialized) (car entry)))
                                     vyrel-device-states))
   clear-screener-names: (lambda () (set! screener-names '()) 'ok)})
