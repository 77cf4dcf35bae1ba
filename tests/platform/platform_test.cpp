/*
 * Checks the platform layer piece by piece: events and waits, tick arithmetic, the message queue,
 * shared memory, thread stopping, the bitmap header and file handling. Named objects carry the
 * process id, so test runs side by side do not meet, and the tests unlink them when done. Several
 * tests go behind the classes with plain system calls, to look at a region's mode or to change it
 * as another process would. Where threads take part, long timeouts are just ceilings; the result
 * rests on an event, a flag or a join.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "platform/bitmap_info.h"
#include "platform/event.h"
#include "platform/file_io.h"
#include "platform/message_queue.h"
#include "platform/shared_memory.h"
#include "platform/thread.h"
#include "platform/tick.h"

using namespace platform;

namespace {
std::string UniqueName(const char* what) {
    return std::string("qmtest_") + what + "_" + std::to_string(getpid());
}
}  // namespace

TEST(Event, ManualStaysSetAutoIsConsumedByOneWait) {
    Event manual(Event::Reset::kManual);
    Event automatic(Event::Reset::kAuto);
    manual.Set();
    automatic.Set();
    EXPECT_TRUE(manual.Wait(0));
    // A timeout of 0 looks without blocking, so the second call shows whether the first one
    // cleared the event.
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));
    manual.ResetEvent();
    EXPECT_FALSE(manual.Wait(0));
}

TEST(Event, WaitAnyReportsTheFirstSetInPriorityOrder) {
    Event stop, live;
    live.Set();
    // The result is the event's place in the list, so callers put the event that must win, such as
    // a stop, first.
    EXPECT_EQ(WaitAny({&stop, &live}, 0), 1);
    stop.Set();
    EXPECT_EQ(WaitAny({&stop, &live}, 0), 0);  // both set: the earlier wins
    Event none1, none2;
    EXPECT_EQ(WaitAny({&none1, &none2}, 5), kWaitTimeout);
}

TEST(Event, WaitAnyWakesWhenAnotherThreadSets) {
    Event a, b(Event::Reset::kAuto);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        b.Set();
    });
    // Returns soon after the setter's 20 ms; the 5 seconds just bound a failure.
    EXPECT_EQ(WaitAny({&a, &b}, 5000), 1);
    EXPECT_FALSE(b.IsSet());  // consumed: auto reset
    setter.join();
}

TEST(TickClock, DifferencesSurviveTheWrap) {
    // Unsigned subtraction wraps with the counter: from 0xFFFFFFF0 it is 16 ticks to zero and 5
    // more, 21 in all.
    EXPECT_EQ(TicksSince(5u, 0xFFFFFFF0u), 21u);
    const uint32_t before = TickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_GE(TicksSince(TickCount(), before), 2u);
}

TEST(TickClock, TickInstantIsWhereTheCountTurns) {
    using namespace std::chrono;
    // 0.6 ms into tick 1000: the count turns 1050 at 1050.000 ms, not 1050.6.
    const steady_clock::time_point at(microseconds(1'000'600));
    EXPECT_EQ(TickOf(at), 1000u);
    const steady_clock::time_point due = TickInstant(at, 50);
    EXPECT_EQ(TickOf(due), 1050u);
    // One nanosecond earlier still belongs to tick 1049, so the instant returned is the very first
    // of tick 1050.
    EXPECT_EQ(TickOf(due - nanoseconds(1)), 1049u);
}

TEST(Event, WaitAnyUntilAPastDeadlineOnlyLooks) {
    Event stop, slot(Event::Reset::kAuto);
    const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    EXPECT_EQ(WaitAnyUntil({&stop, &slot}, past), kWaitTimeout);
    slot.Set();
    // Even with the deadline gone, an event already set is reported before the timeout, and an
    // auto-reset one is consumed by it as in an ordinary wait.
    EXPECT_EQ(WaitAnyUntil({&stop, &slot}, past), 1);
    EXPECT_FALSE(slot.IsSet());
    // A deadline ahead is waited for, not returned from early.
    const auto ahead = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    EXPECT_EQ(WaitAnyUntil({&stop, &slot}, ahead), kWaitTimeout);
    EXPECT_GE(std::chrono::steady_clock::now(), ahead);
}

TEST(MessageQueue, DeliversInOrderAndDrainsBeforeQuitEnds) {
    MessageQueue queue;
    queue.Post(1, 10, -1);
    queue.Post(2, 20, -2);
    queue.Quit();
    // Quit closes the queue to new messages at once, but the two posted before it are still handed
    // out in order; Get returns false after the last of them.
    EXPECT_FALSE(queue.Post(3));
    Message m;
    ASSERT_TRUE(queue.Get(m));
    EXPECT_EQ(m.message, 1u);
    EXPECT_EQ(m.wParam, 10u);
    EXPECT_EQ(m.lParam, -1);
    ASSERT_TRUE(queue.Get(m));
    EXPECT_EQ(m.message, 2u);
    EXPECT_FALSE(queue.Get(m));
}

TEST(MessageQueue, BlockedConsumerWakesAtQuit) {
    MessageQueue queue;
    std::atomic<bool> returned{false};
    std::thread consumer([&] {
        Message m;
        EXPECT_FALSE(queue.Get(m));
        returned = true;
    });
    // Quit may run before or after the consumer blocks in Get. Both orders must end the same way,
    // or the join below would hang.
    queue.Quit();
    consumer.join();
    EXPECT_TRUE(returned);
}

TEST(SharedMemory, CreateThenOpenSharesBytesWithPrivateMode) {
    const std::string name = UniqueName("shm");
    // Clears a region that an earlier run with the same process id may have left, which would make
    // created come back false.
    SharedMemory::Unlink(name);
    SharedMemory writer, reader;
    bool created = false;
    ASSERT_TRUE(writer.CreateOrOpen(name, 4096, created));
    EXPECT_TRUE(created);
    std::memcpy(writer.Data(), "frame", 5);
    // Starts as true so that the false expected below has to come from the call.
    bool createdAgain = true;
    ASSERT_TRUE(reader.CreateOrOpen(name, 4096, createdAgain));
    EXPECT_FALSE(createdAgain);
    EXPECT_EQ(std::memcmp(reader.Data(), "frame", 5), 0);
    struct stat st {};
    // On Linux a POSIX shared memory object shows up as a file under /dev/shm, where its mode can
    // be read.
    ASSERT_EQ(stat(("/dev/shm/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    SharedMemory::Unlink(name);
}

TEST(NamedEvent, HoldsAtMostOnePendingSignalAcrossHandles) {
    const std::string name = UniqueName("sem");
    NamedEvent::Unlink(name);
    NamedEvent writer, reader;
    ASSERT_TRUE(writer.CreateOrOpen(name));
    ASSERT_TRUE(reader.CreateOrOpen(name));
    writer.Set();
    writer.Set();
    // Two Sets without a wait between them leave one signal, unlike a plain counting semaphore:
    // the first wait takes it and the second finds nothing.
    EXPECT_TRUE(reader.Wait(100));
    EXPECT_FALSE(reader.Wait(0));
    NamedEvent::Unlink(name);
}

TEST(StopThread, LateThreadIsReportedThenJoined) {
    std::atomic<int> count{0};
    std::atomic<bool> release{false};
    std::thread worker([&] {
        ++count;
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        --count;
    });
    // Waits until the worker has counted itself in; a count still at zero could be read as a
    // thread that has already finished.
    while (count == 0) {
        std::this_thread::yield();
    }
    bool reported = false;
    // The worker loops until the callback sets release, so the report has to come before the join
    // or this call would not return. False means the thread was late, yet it is joined all the
    // same.
    EXPECT_FALSE(StopThread(worker, count, 5, 2, [&] {
        reported = true;
        release = true;  // let the join below finish
    }));
    EXPECT_TRUE(reported);
    EXPECT_FALSE(worker.joinable());
}

TEST(StopThread, PromptThreadIsJoinedWithoutReport) {
    std::atomic<int> count{0};
    std::thread worker([] {});
    bool reported = false;
    EXPECT_TRUE(StopThread(worker, count, 100, 20, [&] { reported = true; }));
    EXPECT_FALSE(reported);
    EXPECT_FALSE(worker.joinable());
}

TEST(BitmapInfo, Bgr24DescriptionHasTheWindowsLayout) {
    BITMAPINFO info = MakeBgr24Info(640, 480);
    // Reads the bytes at their offsets instead of the fields, so a wrong field size or stray
    // padding shows. Numbers are little-endian: 640 is 0x80, 0x02.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    EXPECT_EQ(bytes[0], 40);                   // biSize
    EXPECT_EQ(bytes[4] | bytes[5] << 8, 640);  // biWidth
    EXPECT_EQ(bytes[8] | bytes[9] << 8, 480);  // biHeight
    EXPECT_EQ(bytes[14], 24);                  // biBitCount
    EXPECT_EQ(info.bmiHeader.biSizeImage, 921600u);
    // 641 pixels take 1923 bytes, rounded up to 1924. The 640 above gives 1920, already a multiple
    // of 4, so the image size is 1920 * 480 = 921600.
    EXPECT_EQ(DibRowBytes(641, 24), 1924);  // rows pad to 4 bytes
}

TEST(SharedMemory, TakesTheUsersOwnRegionWhateverItsModeAndRefusesAnotherUsers) {
    // A camera reader may make the region first with its usual mode; another
    // user's region could have been planted to watch the pictures.
    const struct {
        const char* name;
        mode_t mode;
        bool otherOwner;
        bool usable;
    } rows[] = {
        {"OwnPrivate", 0600, false, true},
        {"OwnReadableByAll", 0644, false, true},
        {"OwnWritableByAll", 0666, false, true},
        {"AnotherUsers", 0600, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.otherOwner && geteuid() != 0) {
            continue;  // only root can make a region another user owns
        }
        const std::string name = UniqueName("planted_shm");
        SharedMemory::Unlink(name);
        // O_EXCL makes sure the region is the one made here, with this row's mode and owner, and
        // not one left over.
        const int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, row.mode);
        ASSERT_GE(fd, 0);
        fchmod(fd, row.mode);  // past the umask
        ASSERT_EQ(ftruncate(fd, 4096), 0);
        if (row.otherOwner) {
            ASSERT_EQ(fchown(fd, 65534, 65534), 0);
        }
        close(fd);
        // Both ways of opening are tried on the same region, the writer's first; they must agree
        // on whose region they accept.
        for (bool reader : {false, true}) {
            SharedMemory region;
            bool created = true;
            const bool opened =
                reader ? region.Open(name, 4096) : region.CreateOrOpen(name, 4096, created);
            EXPECT_EQ(opened, row.usable) << (reader ? "reader" : "writer");
            // The reader's call does not take the flag, so it is checked for the writer alone,
            // which must have set it to false.
            EXPECT_TRUE(reader || !created);
            if (!row.usable) {
                EXPECT_EQ(region.Error(), "the region belongs to another user (uid 65534)");
            }
        }
        struct stat st {};
        ASSERT_EQ(stat(("/dev/shm/" + name).c_str(), &st), 0);
        // A region of the user's own ends up at 0600 whatever it had before, while a refused one
        // keeps its mode.
        EXPECT_EQ(st.st_mode & 0777, row.usable ? 0600u : row.mode);
        SharedMemory::Unlink(name);
    }
}

// Only regular files are read, and a writer never replaces what it cannot
// read; what cannot be used is moved aside without replacing an earlier one.
TEST(FileIo, RegularFilesOnlyAndNothingUnreadableIsReplaced) {
    // mkdtemp writes the folder's real name over the X's, so this must be an array that can be
    // changed, not a pointer to a literal.
    char pattern[] = "/tmp/qmfileio-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = std::string(pattern) + "/";
    const std::string file = dir + "f";
    // Each row puts something different at the same path and says what opening it must give. A
    // dangling link counts as missing because the link is followed to a name that is not there.
    const struct {
        const char* name;
        std::function<int()> make;
        platform::OpenResult result;
    } rows[] = {
        {"missing", [] { return 0; }, platform::OpenResult::kMissing},
        {"regular", [&] { return platform::WriteFileAtomically(file, "x", 1, 0600) ? 0 : -1; },
         platform::OpenResult::kOpened},
        {"fifo", [&] { return mkfifo(file.c_str(), 0600); }, platform::OpenResult::kRefused},
        {"folder", [&] { return mkdir(file.c_str(), 0700); }, platform::OpenResult::kRefused},
        {"link loop", [&] { return symlink(file.c_str(), file.c_str()); },
         platform::OpenResult::kRefused},
        {"dangling link", [&] { return symlink((dir + "none").c_str(), file.c_str()); },
         platform::OpenResult::kMissing},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.make(), 0);
        int fd = -1;
        std::string why;
        EXPECT_EQ(platform::OpenRegularFile(file, fd, why), row.result);  // never blocks
        if (fd >= 0) {
            close(fd);
        }
        std::string error;
        const bool replaced = platform::WriteFileAtomically(file, "new", 3, 0600, &error);
        // What is missing or regular can be written over; a refused path must stay as it is, and
        // the write must fail.
        EXPECT_EQ(replaced, row.result != platform::OpenResult::kRefused) << error;
        if (row.result == platform::OpenResult::kRefused) {
            std::string aside;
            ASSERT_TRUE(platform::SetFileAside(file, aside, why)) << why;
            EXPECT_EQ(aside.rfind(file + ".bad", 0), 0u) << aside;
        }
        // Frees the path for the next row. After a refused row it has already been moved aside,
        // and remove just returns false for a path that is gone.
        std::filesystem::remove(file);
    }
    // Three things moved aside: .bad, .bad.1, .bad.2, none replaced.
    for (const char* name : {"f.bad", "f.bad.1", "f.bad.2"}) {
        struct stat info {};
        // lstat looks at the entry itself; one of the three is a link to its own name, which stat
        // would fail to follow.
        EXPECT_EQ(lstat((dir + name).c_str(), &info), 0) << name;
    }
    std::filesystem::remove_all(dir);
}

// A region another process cuts short raises SIGBUS where its lost pages are
// touched; a guarded copy returns false instead, and the guard leaves no
// handler behind.
TEST(SharedMemoryTest, AGuardedCopyIntoACutRegionFailsInsteadOfKillingTheProcess) {
    const std::string name = "qmtest" + std::to_string(getpid()) + "_guard";
    SharedMemory region;
    bool created = false;
    constexpr size_t kSize = 1 << 20;
    ASSERT_TRUE(region.CreateOrOpen(name, kSize, created));
    std::vector<char> bytes(kSize, 'x');
    struct sigaction before {};
    sigaction(SIGBUS, nullptr, &before);
    platform::AddSigbusGuard();
    EXPECT_TRUE(platform::GuardedCopy(region.Data(), bytes.data(), kSize));
    // A second descriptor stands for the other process: cutting through it shortens the region
    // while the first mapping keeps its full 1 MiB of addresses.
    const int fd = shm_open(("/" + name).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    EXPECT_EQ(region.CurrentLength(), 4096u);
    EXPECT_FALSE(platform::GuardedCopy(region.Data(), bytes.data(), kSize));
    EXPECT_FALSE(platform::GuardedCopy(region.Data(), bytes.data(), kSize));  // and again
    // The first 4096 bytes are still backed, so the guard must let this copy through even after
    // two failed ones.
    EXPECT_TRUE(platform::GuardedCopy(region.Data(), bytes.data(), 4096));
    char back[16] = {};
    EXPECT_TRUE(region.ReadAt(0, back, sizeof back));
    // 4090 + 16 = 4106 passes the 4096 bytes left, so the whole read fails, although its first 6
    // bytes are there.
    EXPECT_FALSE(region.ReadAt(4090, back, sizeof back));  // past the cut
    // Brings the region back to its full length, after which the copy that failed twice works
    // through the same mapping.
    EXPECT_TRUE(region.Regrow());
    EXPECT_TRUE(platform::GuardedCopy(region.Data(), bytes.data(), kSize));
    platform::RemoveSigbusGuard();
    struct sigaction after {};
    sigaction(SIGBUS, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    close(fd);
    SharedMemory::Unlink(name);
}
