// Test-only natives of com.kovamobile.veilflow.DrmSwitches: the DRM client stand-in's
// failure switches and counters, for the Java tests of the Veilflow natives.
#include <jni.h>

#include "drm_standin/test_hooks.h"

extern "C" {

JNIEXPORT void JNICALL Java_com_kovamobile_veilflow_DrmSwitches_failNthLseek(JNIEnv*, jclass, jlong n) {
  DrmStandInFailNthLseek(static_cast<long>(n));
}
JNIEXPORT void JNICALL Java_com_kovamobile_veilflow_DrmSwitches_failNthRead(JNIEnv*, jclass, jlong n) {
  DrmStandInFailNthRead(static_cast<long>(n));
}
JNIEXPORT void JNICALL Java_com_kovamobile_veilflow_DrmSwitches_setShortReads(JNIEnv*, jclass, jint max) {
  DrmStandInSetShortReads(max);
}
JNIEXPORT void JNICALL Java_com_kovamobile_veilflow_DrmSwitches_failNthAllocation(JNIEnv*, jclass, jlong n) {
  DrmStandInFailNthAllocation(static_cast<long>(n));
}
JNIEXPORT void JNICALL Java_com_kovamobile_veilflow_DrmSwitches_reset(JNIEnv*, jclass) { DrmStandInResetHooks(); }
JNIEXPORT jlong JNICALL Java_com_kovamobile_veilflow_DrmSwitches_liveClients(JNIEnv*, jclass) {
  return DrmStandInLiveClients();
}
JNIEXPORT jlong JNICALL Java_com_kovamobile_veilflow_DrmSwitches_openSessions(JNIEnv*, jclass) {
  return DrmStandInOpenSessions();
}

}  // extern "C"
