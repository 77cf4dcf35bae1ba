/*
 * Drives the kernel's start and shut-down, first on a CDeDOvuzud object built in the test and then
 * through the shared library's two entry points. Init registers the kernel and its members with
 * the data manager and starts a service thread; UnInit has to take this back, even after an Init
 * that failed halfway. Results are read from the data manager's table, the deal chain, the round
 * counter and the log in the test home, so a home must stand before a kernel starts.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/data_manager.h"
#include "kernel/de_dovuzud.h"
#include "tests/common/test_home.h"

TEST(Kernel, InitRegistersAndStartsTheServiceThreadUnInitUndoesIt) {
    // Declared outside the inner block so that the log can still be read once the kernel is
    // destroyed.
    qmtest::TestHome home;
    {
        CDeDOvuzud kernel;
        ASSERT_TRUE(kernel.Init());
        // The cast turns the object's address into the IData pointer that GetData returns, so both
        // sides compare as the same base.
        EXPECT_EQ(AfxGetDataManager()->GetData("modKernal"), static_cast<IData*>(&kernel));
        EXPECT_TRUE(kernel.IsServiceThreadRunning());
        kernel.UnInit();
        EXPECT_FALSE(kernel.IsServiceThreadRunning());
        EXPECT_EQ(AfxGetDataManager()->GetData("modKernal"), nullptr);
        EXPECT_TRUE(kernel.DealChain().Empty());
    }
    EXPECT_EQ(home.ReadLog("DeDOvuzud.txt").find("TerminateThread"), std::string::npos);
}

// Waits up to 2 s for the service thread to make two more rounds.
bool ServiceMakesRounds(const CDeDOvuzud& kernel) {
    // Progress is measured from the present count, not from zero: with 7 rounds on the counter the
    // loop ends at 9. That way rounds left over from an earlier start can't pass for new ones.
    const uint64_t start = kernel.ServiceRounds();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (kernel.ServiceRounds() < start + 2) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(Kernel, AStartAfterAShutDownRunsTheServiceThreadAgain) {
    qmtest::TestHome home;
    // One object serves both starts, so a stop flag or event left over from the first UnInit would
    // keep the second thread from making rounds.
    CDeDOvuzud kernel;
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ASSERT_TRUE(kernel.Init());
        EXPECT_TRUE(ServiceMakesRounds(kernel)) << "no progress checks";
        kernel.UnInit();
    }
}

TEST(Kernel, FailingMemberStopsInitWithItsMessageAndNoThread) {
    qmtest::TestHome home;
    CDeDOvuzud kernel;
    // Has to come before Init, which is where the forced failure takes effect.
    kernel.FailInitOf("m_oVideoMgr");
    EXPECT_FALSE(kernel.Init());
    EXPECT_FALSE(kernel.IsServiceThreadRunning());
    // The kernel is registered before its members start and stays so after the failure; the UnInit
    // below removes it.
    EXPECT_NE(AfxGetDataManager()->GetData("modKernal"), nullptr);
    const std::string log = home.ReadLog("DeDOvuzud.txt");
    EXPECT_NE(log.find("[3] CDeDOvuzud: m_oVideoMgr.Init return false"), std::string::npos) << log;
    kernel.UnInit();  // completes without waiting for a thread that never ran
    EXPECT_EQ(AfxGetDataManager()->GetData("modKernal"), nullptr);
}

// A start that fails at any member: the members before it are up, none after
// it is, no service thread runs, and a full shut-down follows that leaves
// nothing registered and nothing in the chain.
struct FailRow {
    const char* member;
    std::vector<std::string> started;  // registered when Init returns
    bool cameraJoined;                 // the virtual camera is in the chain
};

TEST(Kernel, StartFailingAtAnyMemberShutsDownInFull) {
    // The full set of names checked for each row. A name missing from the row's own list must be
    // absent from the data manager, so a new member module belongs here as well as in the rows.
    const std::vector<std::string> all = {"modVideoMgr",           "modCamera",
                                          "modMediaList",          "modVideoEffectText",
                                          "modVideoEffectPendant", "modVideoEffectFaceThin",
                                          "modVideoEffectBorder",  "modRecordList"};
    // Rows follow the start order, each list extending the one before. The camera registers early
    // but joins the chain later: with m_oVideoEffectText failing, modCamera is present and the
    // chain empty, while with m_oVEPendant failing the camera is already in it.
    const FailRow rows[] = {
        {"m_oVideoMgr", {}, false},
        {"m_oVideoEffectText", {"modVideoMgr", "modCamera", "modMediaList"}, false},
        {"m_oVEPendant", {"modVideoMgr", "modCamera", "modMediaList", "modVideoEffectText"}, true},
        {"m_oVideoEffectFaceThin",
         {"modVideoMgr", "modCamera", "modMediaList", "modVideoEffectText",
          "modVideoEffectPendant"},
         true},
        {"m_oVideoEffectBorder",
         {"modVideoMgr", "modCamera", "modMediaList", "modVideoEffectText", "modVideoEffectPendant",
          "modVideoEffectFaceThin"},
         true},
        {"m_oRecordList",
         {"modVideoMgr", "modCamera", "modMediaList", "modVideoEffectText", "modVideoEffectPendant",
          "modVideoEffectFaceThin", "modVideoEffectBorder"},
         true},
    };
    for (const FailRow& row : rows) {
        SCOPED_TRACE(row.member);
        // Built anew for each row, because the check for a single failure message below would trip
        // over lines logged by earlier rows.
        qmtest::TestHome home;
        {
            CDeDOvuzud kernel;
            kernel.FailInitOf(row.member);
            EXPECT_FALSE(kernel.Init());
            EXPECT_FALSE(kernel.IsServiceThreadRunning());
            EXPECT_EQ(AfxGetDataManager()->GetData("modKernal"), static_cast<IData*>(&kernel));
            for (const std::string& name : all) {
                const bool started =
                    std::find(row.started.begin(), row.started.end(), name) != row.started.end();
                // Comparing two booleans catches both errors: a module that should be up and is
                // not, and one that started after the failing member.
                EXPECT_EQ(AfxGetDataManager()->GetData(name) != nullptr, started) << name;
            }
            EXPECT_EQ(kernel.DealChain().Empty(), !row.cameraJoined);

            kernel.UnInit();
            EXPECT_EQ(AfxGetDataManager()->GetData("modKernal"), nullptr);
            for (const std::string& name : all) {
                EXPECT_EQ(AfxGetDataManager()->GetData(name), nullptr) << name;
            }
            EXPECT_TRUE(kernel.DealChain().Empty());
        }
        const std::string log = home.ReadLog("DeDOvuzud.txt");
        // Equal first and last positions mean the message occurs at most once. Both would also be
        // equal if it were absent, which the next check rules out.
        EXPECT_EQ(log.find("Init return false"), log.rfind("Init return false")) << log;
        EXPECT_NE(log.find(std::string("[3] CDeDOvuzud: ") + row.member + ".Init return false"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("TerminateThread"), std::string::npos) << log;
    }
}

namespace {

// Holds the loaded library for one test. A failed load or lookup leaves null pointers instead of
// throwing, so tests assert on the members before calling through them.
struct Module {
    void* handle = nullptr;
    void (*init)() = nullptr;
    void (*exit)() = nullptr;
    Module() {
        // RTLD_NOW resolves the library's references at load, so a missing one shows up here as a
        // null handle and not in a later call. RTLD_LOCAL keeps its symbols out of the lookup for
        // libraries loaded afterwards.
        handle = dlopen((qmtest::BinDir() + "libDeDOvuzud.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            // Looked up by the plain name, so the entry point needs C linkage; a mangled export
            // would give null.
            init = reinterpret_cast<void (*)()>(dlsym(handle, "QmDllInit"));
            exit = reinterpret_cast<void (*)()>(dlsym(handle, "QmDllExit"));
        }
    }
    ~Module() {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
};

// Counts occurrences by moving one character past each hit, so overlapping ones count too: "aa" is
// found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

}  // namespace

TEST(Module, ExportsRegisterTheKernelAndRemoveItAgain) {
    qmtest::TestHome home;
    // Declared after the home and so destroyed before it: the library is unloaded while the home
    // still exists.
    Module module;
    ASSERT_NE(module.handle, nullptr) << dlerror();
    ASSERT_NE(module.init, nullptr);
    ASSERT_NE(module.exit, nullptr);

    module.exit();  // without a kernel: only the log line
    module.init();
    IData* kernel = AfxGetDataManager()->GetData("modKernal");
    EXPECT_NE(kernel, nullptr);
    module.init();  // a second call changes nothing
    EXPECT_EQ(AfxGetDataManager()->GetData("modKernal"), kernel);
    module.exit();
    EXPECT_EQ(AfxGetDataManager()->GetData("modKernal"), nullptr);
    module.exit();

    const std::string log = home.ReadLog("DeDOvuzud.txt");
    // Two init and three exit calls were made above. The counts show that calls which change
    // nothing, such as exit without a kernel, are logged as well.
    EXPECT_EQ(Count(log, "DeDOvuzud: QmDllInit"), 2u) << log;
    EXPECT_EQ(Count(log, "DeDOvuzud: QmDllExit"), 3u) << log;
}

TEST(Module, ExportsNothingButTheTwoEntryPoints) {
    Module module;
    ASSERT_NE(module.handle, nullptr) << dlerror();
    // Symbols of the kernel's own code are not reachable from outside.
    EXPECT_EQ(dlsym(module.handle, "_ZN10CDeDOvuzud4InitEv"), nullptr);
    // The mangled form of GetKernal() without parameters. A lookup of an unknown name is null too,
    // so this string has to follow the function if it is renamed.
    EXPECT_EQ(dlsym(module.handle, "_Z9GetKernalv"), nullptr);
}
