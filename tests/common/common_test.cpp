/*
 * Exercises the small shared building blocks one by one: results that hold a value or an error, a
 * lock that remembers a holder's exception, message channels, joinable worker threads, JSON output
 * and path text. The tests share no state, so they can run alone or in another order. The channel
 * and worker tests start real threads and join them before they read what those threads wrote. The
 * text tests compare exact output, and the float tables also parse the text back to the number it
 * came from.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "common/channel.h"
#include "common/json_writer.h"
#include "common/path_key.h"
#include "common/poison_mutex.h"
#include "common/result.h"
#include "common/service_thread.h"
#include "common/utf8.h"

using namespace kestil;

TEST(Result, CarriesValueOrError) {
    Result<int> ok = 5;
    Result<int> bad = err("boom");
    EXPECT_TRUE(ok.ok());
    EXPECT_EQ(*ok, 5);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "boom");
    EXPECT_EQ(bad.value_or(7), 7);
    Status s = err("x");
    EXPECT_FALSE(s);
}

TEST(PoisonMutex, HolderLeavingByExceptionPoisonsForGood) {
    PoisonMutex<int> m(1);
    {
        auto g = m.lock();
        EXPECT_FALSE(g.poisoned());
    }
    // The guard is destroyed while the exception unwinds this block, and that is what poisons the
    // mutex. The write of 2 is not rolled back, so the next holder finds it.
    try {
        auto g = m.lock();
        *g = 2;
        throw std::runtime_error("fail inside");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(m.is_poisoned());
    auto g = m.lock();  // still acquirable
    EXPECT_TRUE(g.poisoned());
    EXPECT_EQ(*g, 2);
}

// The guard in ~Taker is both taken and released while an exception is already in flight. A guard
// that asked merely whether one is in flight at release would poison the lock here, though its own
// holder did not fail.
TEST(PoisonMutex, LockTakenDuringUnwindingDoesNotPoison) {
    PoisonLock m;
    struct Taker {
        PoisonLock& m;
        ~Taker() { auto g = m.lock(); }
    };
    try {
        Taker t{m};
        throw 1;
    } catch (int) {
    }
    EXPECT_FALSE(m.is_poisoned());
}

TEST(Channel, DeliversInOrderAndReportsDisconnect) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_TRUE(tx.send(1).ok());
    EXPECT_TRUE(tx.send(2).ok());
    { auto tx2 = std::move(tx); }
    // The last sender is gone by now, but messages already queued still arrive first; the end
    // shows as nullopt after them.
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, SendAfterReceiverGoneHandsMessageBack) {
    auto [tx, rx] = make_channel<std::string>();
    rx.close();
    auto sent = tx.send("hello");
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().message, "hello");
}

TEST(Channel, ReceiveWithTimeout) {
    auto [tx, rx] = make_channel<int>();
    int out = 0;
    EXPECT_EQ(rx.recv_timeout(std::chrono::milliseconds(10), out), RecvStatus::Timeout);
    // The thread sends through its own copy of the sender. The outer tx stays alive, so the first
    // wait above ends by timeout and not by disconnect.
    std::thread t([tx = tx] () mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        (void)tx.send(9);
    });
    EXPECT_EQ(rx.recv_timeout(std::chrono::seconds(5), out), RecvStatus::Ok);
    EXPECT_EQ(out, 9);
    t.join();
}

TEST(Channel, BoundedBlocksUntilRoomAndTrySendReportsFull) {
    auto [tx, rx] = make_channel<int>(1);
    EXPECT_TRUE(tx.send(1).ok());
    bool full = false;
    // The flag tells a full queue from a closed one. The refused 2 is not queued, which is why 1
    // and then 3 come out below.
    EXPECT_FALSE(tx.try_send(2, &full).ok());
    EXPECT_TRUE(full);
    std::thread producer([tx = tx]() mutable { (void)tx.send(3); });
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.recv(), 3);
    producer.join();
}

TEST(Channel, BlockedSenderWakesWhenReceiverCloses) {
    auto [tx, rx] = make_channel<int>(1);
    EXPECT_TRUE(tx.send(1).ok());
    Result<void, SendError<int>> result;
    std::thread producer([&, tx = tx]() mutable { result = tx.send(2); });
    // Gives the producer time to block on the full queue. If it is slower than that, its send
    // meets a closed receiver and still hands the 2 back.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rx.close();
    producer.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, 2);
}

TEST(ServiceThread, ReportsAbnormalEndAtJoin) {
    ServiceThread good([] {});
    EXPECT_TRUE(good.join().ok());
    // An exception leaving a plain std::thread would end the process; here its text becomes the
    // error that join returns.
    ServiceThread bad([] { throw std::runtime_error("worker died"); });
    auto r = bad.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "worker died");
}

TEST(JsonWriter, MembersInWrittenOrderAndFloatForms) {
    JsonWriter w;
    w.begin_object()
        .field("z", 1)
        .field("a", "t\"x\n")
        .field("f", 0.1f)
        .field("one", 1.0f)
        .field("nan", std::numeric_limits<float>::quiet_NaN())
        .field("inf", std::numeric_limits<double>::infinity())
        .key("list").begin_array().integer(1).null().boolean(false).end_array()
        .field("opt", std::optional<int>{})
        .end_object();
    EXPECT_EQ(w.str(),
              R"({"z":1,"a":"t\"x\n","f":0.1,"one":1.0,"nan":null,"inf":null,"list":[1,null,false],"opt":null})");
}

TEST(JsonWriter, F32ShortestRoundTrip) {
    struct Case { float v; const char* text; };
    const Case cases[] = {{0.3f, "0.3"}, {1.5f, "1.5"}, {-2.25f, "-2.25"}, {16777216.0f, "16777216.0"},
                          {1e-7f, "1e-07"}, {0.0f, "0.0"}};
    // Reading the text back must give the same float, so the short form loses nothing: 0.3f is
    // written 0.3, not with the extra digits of its double value.
    for (const auto& c : cases) {
        EXPECT_EQ(json_f32(c.v), c.text);
        EXPECT_EQ(std::stof(json_f32(c.v)), c.v);
    }
}

TEST(JsonWriter, F64ShortestRoundTripWholeValuesKeepAFraction) {
    struct Case { double v; const char* text; };
    const Case cases[] = {{1.0, "1.0"},           {0.5, "0.5"},         {-0.0, "-0.0"},
                          {0.1, "0.1"},           {100000.0, "100000.0"}, {-3e15, "-3000000000000000.0"},
                          {1e16, "1e+16"},        {1e-7, "1e-07"},      {0.009999999999999981, "0.009999999999999981"},
                          {1e308, "1e+308"},      {123.25, "123.25"}};
    for (const auto& c : cases) {
        EXPECT_EQ(json_f64(c.v), c.text);
        // This comparison cannot see the sign of zero, since -0.0 == 0.0; the text check above is
        // what holds the minus sign.
        EXPECT_EQ(std::stod(json_f64(c.v)), c.v);
    }
}

TEST(JsonWriter, EscapesControlCharacters) {
    JsonWriter w;
    // The literal is split because \x takes as many hex digits as follow: "\x01b" would be the
    // single byte 0x1B.
    w.string(std::string("a\x01" "b", 3));
    EXPECT_EQ(w.str(), "\"a\\u0001b\"");
}

TEST(PathKey, Table) {
    struct Case { const char* in; const char* key; const char* trimmed; };
    // The key drops one trailing slash, the trimmed form drops them all, and both leave a lone
    // root: "/photos//" gives "/photos/" and "/photos".
    const Case cases[] = {
        {"/", "/", "/"},
        {"/photos/", "/photos", "/photos"},
        {"/photos//", "/photos/", "/photos"},
        {"/Photos/Trip", "/Photos/Trip", "/Photos/Trip"},
        {"/a\\b", "/a\\b", "/a\\b"},  // a backslash is part of a Linux name
        {"//", "/", "/"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_key(c.in), c.key) << c.in;
        EXPECT_EQ(trim_path_separators(c.in), c.trimmed) << c.in;
    }
    EXPECT_NE(path_key("/photos/A"), path_key("/photos/a"));
}

TEST(PathKey, JoinParentName) {
    EXPECT_EQ(join_path("/data/", "library.db"), "/data/library.db");
    EXPECT_EQ(join_path("/data", "library.db"), "/data/library.db");
    EXPECT_EQ(join_path("/", "x"), "/x");
    EXPECT_EQ(parent_path("/a/b/c"), "/a/b");
    EXPECT_EQ(parent_path("/a"), "/");
    EXPECT_EQ(parent_path("/a/b/"), "/a");
    EXPECT_EQ(file_name("/a/b.jpg"), "b.jpg");
}

