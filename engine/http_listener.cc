// Written with the HTTP service.
