// The record list's hand-overs to the recording engine.
#include "record/record_list.h"

bool CRecordList::OpenEncoder(int /*kind*/, const std::string& /*path*/, int /*width*/,
                              int /*height*/) {
    return false;
}

void CRecordList::CloseEncoder() {}

void CRecordList::PushVideo(const unsigned char* /*frame*/, size_t /*length*/) {}

void CRecordList::PushAudio(const unsigned char* /*buffer*/, long /*length*/) {}

double CRecordList::RecordedMs() {
    return 0.0;
}

void CRecordList::StartCapture() {}

void CRecordList::StopCapture() {}
