#include <dlfcn.h>
#include <gtest/gtest.h>

#include "host/data_manager.h"
#include "kernel/de_dovuzud.h"
#include "tests/common/test_home.h"

TEST(Kernel, InitRegistersAndStartsTheServiceThreadUnInitUndoesIt) {
    qmtest::TestHome home;
    {
        CDeDOvuzud kernel;
        ASSERT_TRUE(kernel.Init());
        EXPECT_EQ(AfxGetDataManager()->GetData("modKernal"), static_cast<IData*>(&kernel));
        EXPECT_TRUE(kernel.IsServiceThreadRunning());
        kernel.UnInit();
        EXPECT_FALSE(kernel.IsServiceThreadRunning());
        EXPECT_EQ(AfxGetDataManager()->GetData("modKernal"), nullptr);
        EXPECT_TRUE(kernel.DealChain().Empty());
    }
    EXPECT_EQ(home.ReadLog("DeDOvuzud.txt").find("TerminateThread"), std::string::npos);
}

TEST(Kernel, FailingMemberStopsInitWithItsMessageAndNoThread) {
    qmtest::TestHome home;
    CDeDOvuzud kernel;
    kernel.FailInitOf("m_oVideoMgr");
    EXPECT_FALSE(kernel.Init());
    EXPECT_FALSE(kernel.IsServiceThreadRunning());
    EXPECT_NE(AfxGetDataManager()->GetData("modKernal"), nullptr);
    const std::string log = home.ReadLog("DeDOvuzud.txt");
    EXPECT_NE(log.find("[3] CDeDOvuzud: m_oVideoMgr.Init return false"), std::string::npos) << log;
    kernel.UnInit();  // completes without waiting for a thread that never ran
    EXPECT_EQ(AfxGetDataManager()->GetData("modKernal"), nullptr);
}

namespace {

struct Module {
    void* handle = nullptr;
    void (*init)() = nullptr;
    void (*exit)() = nullptr;
    Module() {
        handle = dlopen((qmtest::BinDir() + "libDeDOvuzud.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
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
    EXPECT_EQ(Count(log, "DeDOvuzud: QmDllInit"), 2u) << log;
    EXPECT_EQ(Count(log, "DeDOvuzud: QmDllExit"), 3u) << log;
}

TEST(Module, ExportsNothingButTheTwoEntryPoints) {
    Module module;
    ASSERT_NE(module.handle, nullptr) << dlerror();
    // Symbols of the kernel's own code are not reachable from outside.
    EXPECT_EQ(dlsym(module.handle, "_ZN10CDeDOvuzud4InitEv"), nullptr);
    EXPECT_EQ(dlsym(module.handle, "_Z9GetKernalv"), nullptr);
}
