(set! load-order (append load-order (list "b.lsp")))
