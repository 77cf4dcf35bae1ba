/*
 * Publishes the object under one fixed key for its lifetime, so two alive together would share
 * that key.
 */
#include "tests/common/test_kernal.h"

#include "host/data_manager.h"

namespace qmtest {

TestKernal::TestKernal() {
    AfxGetDataManager()->AddData("modKernal", this);
    BITMAPINFO info = platform::MakeBgr24Info(640, 480);
    m_oChain.NotifyFrameSize(&info);
}

TestKernal::~TestKernal() {
    AfxGetDataManager()->RemoveData("modKernal");
}

}  // namespace qmtest
