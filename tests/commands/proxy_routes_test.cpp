// The route table kept in step with the server list: rebuilt from a numbered copy of the
// list, so a rebuild from an older copy never lands over a newer one.

#include "commands/proxy_routes.hpp"

#include <gtest/gtest.h>

#include "commands/app_state.hpp"
#include "commands/fixture.hpp"

namespace {

class ProxyRoutes : public ::testing::Test, protected testing_support::StateFixture {
 protected:
  void add_server(std::string id, std::string name) {
    store::ServerConfig s;
    s.id = std::move(id);
    s.name = std::move(name);
    state.data.lock()->servers.push_back(std::move(s));
  }
  std::vector<std::string> slugs() {
    std::vector<std::string> out;
    for (const auto& r : state.proxy.routes()) out.push_back(r.id + "=" + r.slug);
    return out;
  }
};

TEST_F(ProxyRoutes, ARebuildInstallsTheWholeListWithUniqueSlugs) {
  add_server("a", "Files");
  add_server("b", "files");
  rt.block_on(commands::refresh_proxy_routes(state));
  EXPECT_EQ(slugs(), (std::vector<std::string>{"a=files", "b=files-2"}));
  state.data.lock()->servers.clear();
  rt.block_on(commands::refresh_proxy_routes(state));
  EXPECT_TRUE(slugs().empty());
}

// A rebuild (or a start) copies the list, then waits for the connected ids; a rename in
// between rebuilds again. Whichever finishes last, the table of the newer copy stays.
TEST_F(ProxyRoutes, ATableFromAnOlderCopyOfTheListIsDropped) {
  add_server("a", "Old name");
  auto older = commands::numbered_servers(state);
  state.data.lock()->servers[0].name = "New name";
  rt.block_on(commands::refresh_proxy_routes(state));
  state.proxy.set_routes(commands::proxy_routes(older.value, {}), older.order);
  EXPECT_EQ(slugs(), (std::vector<std::string>{"a=new-name"}));
}

}  // namespace
