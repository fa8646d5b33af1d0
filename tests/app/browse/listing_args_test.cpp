// The listing commands through the dispatcher: `filter` missing or null is the default filter,
// exactly as an empty filter object.
#include <gtest/gtest.h>

#include "app/core/app_services.h"
#include "app/commands/register.h"
#include "app/dispatch/dispatcher.h"
#include "app/core/app_state.h"
#include "tests/support/sample_library.h"

using namespace kestil;
using namespace kestil::app;
namespace kt = kestil::testing;

namespace {

TEST(ListingCommandArgs, MissingOrNullFilterIsTheDefaultFilter) {
    kt::LibraryFixture lib;
    kt::build_sample_library(lib);
    AppServices services;
    BlockingPool pool(2);
    Dispatcher d(build_command_registry().value(), services, pool);
    AppStateInit init;
    init.data_dir = lib.dir();
    ASSERT_TRUE(services.register_state(std::make_unique<AppState>(std::move(init))));

    for (const char* command : {"grid", "folders", "timeline"}) {
        SCOPED_TRACE(command);
        const auto expected = d.invoke("main", command, R"({"filter":{}})");
        ASSERT_NE(expected.kind, shell::CommandReply::Kind::Error) << expected.body;
        ASSERT_FALSE(expected.body.empty());
        for (const char* args : {"{}", R"({"filter":null})", R"({"other":1})", "[]", ""}) {
            const auto reply = d.invoke("main", command, args);
            EXPECT_EQ(reply.kind, expected.kind) << args << ": " << reply.body;
            EXPECT_EQ(reply.body, expected.body) << args;
        }
        // A filter of the wrong type is still refused in the dispatcher's words.
        const auto refused = d.invoke("main", command, R"({"filter":true})");
        EXPECT_EQ(refused.kind, shell::CommandReply::Kind::Error);
        EXPECT_EQ(refused.body, std::string("invalid args `filter` for command `") + command +
                                    "`: invalid type: boolean `true`, expected struct FilterArg");
    }
}

}  // namespace
