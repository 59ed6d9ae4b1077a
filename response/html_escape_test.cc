#include "response/html_escape.h"
