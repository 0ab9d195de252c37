// Public records of the face engine: what crosses the DIvuzAvoz_* functions and what
// the photo analysis reads and writes at fixed offsets.
//
// Boxes are fractions (0..1) of the width and height of the image scanned; part
// points are fractions of the face box (image x = box x + point x * box width).
// Angles are radians: in-plane roll first, then the two out-of-plane angles.
#pragma once

#include <cstddef>
#include <cstdint>

// Colour layout of the caller's pixels.
typedef int32_t KFace_InputColorMode;
enum : int32_t {
  KFACE_COLOR_GRAY = 0,  // 8 bits a pixel
  KFACE_COLOR_BGR = 1,   // bytes B, G, R
  KFACE_COLOR_RGB = 2,   // bytes R, G, B
  KFACE_COLOR_ARGB = 3,  // bytes A, R, G, B
};

// Built-in detection dictionary. Only 2, 4, 6, 7, 10 and 11 have one; every value of
// KFACE_D_MODE_MAX or more selects dictionary 4.
typedef uint32_t KFace_DetectDictionaryMode;
enum : uint32_t {
  KFACE_D_MODE_2 = 2,
  KFACE_D_MODE_4 = 4,
  KFACE_D_MODE_6 = 6,
  KFACE_D_MODE_7 = 7,
  KFACE_D_MODE_SV01_S2R2_DV3 = 10,
  KFACE_D_MODE_SV03_S2R2_BK20 = 11,
  KFACE_D_MODE_MAX = 16,
  KFACE_D_MODE_DEFAULT = 4,
};

// Post-detection steps (configuration word 9).
typedef uint32_t KFace_ExtraDetectionMode;
enum : uint32_t {
  KFACE_EXTRA_PARTS = 0x00000001u,
  KFACE_EXTRA_ATTRIBUTES = 0x00000010u,  // together with KFACE_EXTRA_PARTS and one attribute bit
  KFACE_EXTRA_POSE_FROM_PARTS = 0x20000000u,
  KFACE_EXTRA_BLUR = 0x10000000u,
  KFACE_EXTRA_PHOTO_ANALYSIS = 0x107E01F1u,  // what the photo analysis sets
};

// The engine configuration: 14 32-bit words read and written as a whole.
struct KFace_engineConfig {
  uint32_t maxProcessArea;   // 0: default 307200
  float scoreOffset;         // 1: 0.0
  uint32_t stepX;            // 2: 2
  uint32_t stepY;            // 3: 2
  uint32_t mergeMode;        // 4: 2
  uint32_t maxFaces;         // 5: 0
  uint32_t reserved6;        // 6: kept and returned
  uint32_t border;           // 7: 0
  KFace_DetectDictionaryMode dictionaryMode;  // 8: 4
  KFace_ExtraDetectionMode extraMode;         // 9: 0
  uint32_t recognitionModel;                  // 10: 2
  float localScaleFactor;                     // 11: 0.841
  float regionExpansion;                      // 12: 2.3781211
  uint32_t rotateStart;                       // 13: low byte used
};
static_assert(sizeof(KFace_engineConfig) == 14 * 4, "14 words");

// The defaults of a fresh engine.
inline KFace_engineConfig KFace_DefaultEngineConfig() {
  return KFace_engineConfig{307200u, 0.0f, 2u, 2u, 2u, 0u, 0u, 0u, KFACE_D_MODE_DEFAULT, 0u, 2u, 0.841f, 2.3781211f, 0u};
}

// One scale band of the full detection; at most three are held.
struct KFace_engineConfigLayer {
  float startScale;
  uint32_t reserved1;
  uint32_t stepX;
  uint32_t stepY;
  KFace_DetectDictionaryMode dictionaryMode;
};
static_assert(sizeof(KFace_engineConfigLayer) == 5 * 4, "5 words");

// Part points 60, 61, 38 and 62 (right eye, left eye, nose, mouth) in this order.
struct KFace_faceParts {
  float points[4][2];
  float reserved[4];
  int32_t status;  // -1 none found, 1 points 60 and 61 found, 2 all four found
};
static_assert(sizeof(KFace_faceParts) == 52, "parts block");

enum : int32_t {
  KFACE_PARTS_NONE = -1,
  KFACE_PARTS_EYES = 1,
  KFACE_PARTS_ALL = 2,
};

// One face.
struct KFace_areaInfo {
  float x;
  float y;
  float width;
  float height;
  float roll;
  float pitch;
  float yaw;
  float score;      // peak score / the dictionary's score scale
  float blurScore;  // -1.0 when not computed
  KFace_faceParts parts;
  double attributes[11];  // -1.0 when unknown
  uint8_t ageMin;         // 0 by default
  uint8_t ageMax;         // 0xFF by default
  uint8_t reserved[6];
  uint32_t index;  // position after sorting by area
};
static_assert(sizeof(KFace_areaInfo) == 192, "face record");
static_assert(offsetof(KFace_areaInfo, parts) == 36, "parts offset");
static_assert(offsetof(KFace_areaInfo, attributes) == 88, "attributes offset");
static_assert(offsetof(KFace_areaInfo, ageMin) == 176, "age offset");
static_assert(offsetof(KFace_areaInfo, index) == 184, "index offset");

// Faces made by the engine (array new; released by the engine) or given by a caller.
struct KFace_faceAreaArray {
  uint32_t count;
  KFace_areaInfo* areas;
};

// The search areas of a spatial detection, passed by value.
struct KFace_areaArray {
  uint32_t count;
  void* areas;
};

// One face's recognition vector; data is a caller-owned buffer of dimension * 4 bytes.
struct KFace_faceVectorData {
  float angle[3];
  uint32_t dimension;
  uint32_t weight;
  uint8_t* data;
};

struct KFace_faceVectorArray {
  uint32_t count;
  KFace_faceVectorData* vectors;
};

struct KFace_allPartsInfo;  // the all-parts record of the parts locator

struct KFace_faceAllPartsArray {
  uint32_t count;
  KFace_allPartsInfo* parts;
};

struct KFace_verInfo {
  char name[32];
  char version[32];
};

#define KFACE_ENGINE_NAME "DIvuzAvoz"
#define KFACE_ENGINE_VERSION "4.6.7.0810"

// Facial-subject code: bit 16 when a face covers more than 0.08 of the image; low
// bits 1 (fewer than four faces of comparable weight) or 2 (four or more).
typedef uint32_t KFace_ClusterSubject;
enum : uint32_t {
  KFACE_SUBJECT_LARGE_FACE = 0x10000u,
  KFACE_SUBJECT_FEW = 1u,
  KFACE_SUBJECT_MANY = 2u,
  KFACE_SUBJECT_NO_FACE = 0x10001u,  // what the photo analysis stores without faces
};

// A node of the subject clusterer's result tree: a group (its faces, or after close
// groups were merged its former groups, as children) or a face. Nodes are allocated
// one by one and freed with DIvuzAvoz_DisposeFaceSubjectCluster.
struct FaceSubjectCluster {
  int32_t code;       // group kind, face kind, or 0x10000 for an empty node
  int32_t subject;    // -1; the facial-subject code in the first node of a result
  int32_t label;      // group label, 0 in an empty node
  int32_t faceIndex;  // the face's index for a face node, -1 otherwise
  int32_t reserved;   // 0
  FaceSubjectCluster* parent;
  FaceSubjectCluster* firstChild;
  FaceSubjectCluster* lastChild;
  FaceSubjectCluster* prev;
  FaceSubjectCluster* next;
};
