#include "http/sse.hpp"
