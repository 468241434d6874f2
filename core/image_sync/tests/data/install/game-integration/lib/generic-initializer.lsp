; A game-integration library of the image-sync tests: it only notes its deinitialisation.
(define Generic-Initializer
  {uninitialized: #t
   initialize: (lambda (active game-name) (set! uninitialized #f) 'ok)
   deinitialize: (lambda () (image-sync-test-note "deinitialize" '()) (set! uninitialized #t) 'ok)
   reinitialize-if-active: (lambda (game-name) 'ok)
   add-device-if-active: (lambda (pid game-name) 'ok)
   on-all-flashers: (lambda (message . args) 'ok)
   get-initialization-status: (lambda () '())
   clear-screener-names: (lambda () 'ok)})
