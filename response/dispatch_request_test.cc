// Tests arrive with the HTTP service.
