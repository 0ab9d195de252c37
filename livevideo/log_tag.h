// The live-video library logs under one tag.
#pragma once

#include <android/log.h>

#define CASTRILL_TAG "castrill"
#define CASTRILL_LOGW(...) __android_log_print(ANDROID_LOG_WARN, CASTRILL_TAG, __VA_ARGS__)
#define CASTRILL_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, CASTRILL_TAG, __VA_ARGS__)
