// Native sensor interface, as native sensor code calls it. On this host the sensors
// belong to a simulated hub (platform/sensor_hub.h) that tests and tools configure:
// which sensor types exist, what each one replays, and which calls fail.
//
// An event queue is bound to one loop; its file descriptor is readable while events
// wait, so a loop callback fires until the queue has been read empty.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "android/looper.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ASENSOR_TYPE_ACCELEROMETER = 1,
  ASENSOR_TYPE_MAGNETIC_FIELD = 2,
  ASENSOR_TYPE_GYROSCOPE = 4,
  ASENSOR_TYPE_LIGHT = 5,
  ASENSOR_TYPE_PRESSURE = 6,
};

typedef struct ASensor ASensor;
typedef struct ASensorManager ASensorManager;
typedef struct ASensorEventQueue ASensorEventQueue;
typedef ASensor const* ASensorRef;
typedef ASensorRef const* ASensorList;

// One sensor reading: the sensor type, the time stamp in nanoseconds and up to 16
// values (acceleration and angular rate in data[0..2], pressure in data[0]).
typedef struct ASensorEvent {
  int32_t version;  // sizeof(ASensorEvent)
  int32_t sensor;   // handle of the sensor within the hub
  int32_t type;
  int32_t reserved0;
  int64_t timestamp;
  float data[16];
  uint32_t flags;
  int32_t reserved1[3];
} ASensorEvent;

ASensorManager* ASensorManager_getInstance(void);
// Number of sensors; *list points to them (valid while the manager lives).
int ASensorManager_getSensorList(ASensorManager* manager, ASensorList* list);
ASensor const* ASensorManager_getDefaultSensor(ASensorManager* manager, int type);
ASensorEventQueue* ASensorManager_createEventQueue(ASensorManager* manager, ALooper* looper,
                                                   int ident, ALooper_callbackFunc callback,
                                                   void* data);
int ASensorManager_destroyEventQueue(ASensorManager* manager, ASensorEventQueue* queue);

// 0 on success, negative errno values on failure.
int ASensorEventQueue_enableSensor(ASensorEventQueue* queue, ASensor const* sensor);
int ASensorEventQueue_disableSensor(ASensorEventQueue* queue, ASensor const* sensor);
int ASensorEventQueue_setEventRate(ASensorEventQueue* queue, ASensor const* sensor, int32_t usec);
// Number of events read (0 when none waits), negative on error.
ssize_t ASensorEventQueue_getEvents(ASensorEventQueue* queue, ASensorEvent* events, size_t count);

int ASensor_getType(ASensor const* sensor);
const char* ASensor_getName(ASensor const* sensor);
// Smallest interval between events in microseconds (0 for on-change sensors).
int ASensor_getMinDelay(ASensor const* sensor);

#ifdef __cplusplus
}
#endif
