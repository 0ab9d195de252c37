// Records and constants of the composition function API, shared with the photo
// analysis that fills and reads them.
#pragma once

#include <cstdint>

// "1.2.2.1217" padded with zero bytes to 16 characters; copied raw into analysis records.
struct _CALibVersion {
  char text[16];
};
extern const _CALibVersion kCALibVersion;

// Pixel layout of the picture given to subject detection; value v is pixel order v + 1.
enum _CAColorOrder : int32_t {
  CA_COLOR_RGB = 0,
  CA_COLOR_BGR = 1,
  CA_COLOR_RGBA = 2,
  CA_COLOR_BGRA = 3,
  CA_COLOR_ARGB = 4,
  CA_COLOR_ABGR = 5,
  CA_COLOR_YUV = 6,
  CA_COLOR_LAB = 7,
};
static_assert(sizeof(_CAColorOrder) == 4, "32-bit enumeration");

inline int CAColorOrderToPixelOrder(_CAColorOrder order) { return static_cast<int>(order) + 1; }

// A face handed in by the caller: box as fractions of the picture, angles in radians.
struct CAFaceInfo {
  float nx, ny, nw, nh;
  float roll;
  float pitch;
  float yaw;
};

struct _CAFaceInfoArray {
  uint32_t numFaces;
  CAFaceInfo* pInfoArray;
};

// A normalised rectangle; `direction` (0 to 8) for face areas, `saliency` (0 to 255)
// for saliency regions, as the array's isFace says.
struct CAAttentionArea {
  float nx, ny, nw, nh;
  union {
    int32_t direction;
    uint32_t saliency;
  } val;
};
static_assert(sizeof(CAAttentionArea) == 20, "packed layout of an attention area");

// At most 16 areas; pAreas is allocated with array new and freed by the library.
struct _CAAttentionAreaArray {
  uint32_t isFace;
  uint32_t numAreas;
  CAAttentionArea* pAreas;
};

constexpr int32_t CA_NONE_SPECIFIED = -1;

struct _CAParam {
  int32_t mode = 4;
  float aspect_ratio = 1.0f;         // crop height over width, 0.1 to 10
  float magnification_limit = 10.0f; // 1 to 100
  float cons_weight_min = 0.1f;      // lowest weight of the constraint energy
  int32_t force_main_number = CA_NONE_SPECIFIED;
};

struct _CAResult {
  float nx, ny, nw, nh;
};

constexpr int MIN_LENGTH = 240;
constexpr float MIN_ASPECT_RATIO = 0.1f;
constexpr float MAX_ASPECT_RATIO = 10.0f;
constexpr float MAGNIFICATION_LIMIT = 100.0f;
