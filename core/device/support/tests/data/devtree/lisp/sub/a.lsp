(set! load-order (append load-order (list "sub/a.lsp")))
