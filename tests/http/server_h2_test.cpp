// HTTP/2 peers that no client tool plays: frames built by hand over a raw socket.
#include <gtest/gtest.h>
#include "server_test_support.hpp"
namespace {}
