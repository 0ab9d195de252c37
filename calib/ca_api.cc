// The composition function API and its detect-subject driver.
#include "calib/ca_api.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calib/composition.h"
#include "calib/image_plane.h"
#include "calib/pixdif_detector.h"
#include "calib/visual_attention.h"
#include "foundation/ksm_color.h"
#include "platform/alloc.h"

namespace {

// Unlike StepFailed and Message, this takes the line before the function name, and the bracket
// shows the source file name rather than the function.
void InvalidParam(int line, const char* func, const char* cond) {
  std::fprintf(stderr, "[%s(%d)] %s recieved invalid params ( %s )\n", __FILE__, line, func, cond);
}

// Reports a step whose call returned failure, as "[func(line)] step failed"; the caller still
// chooses and returns the error code.
void StepFailed(const char* func, int line, const char* step) {
  std::fprintf(stderr, "[%s(%d)] %s failed\n", func, line, step);
}

void Message(const char* func, int line, const char* text) {
  std::fprintf(stderr, "[%s(%d)] %s\n", func, line, text);
}

// A debug file name; longer names are cut at the buffer's size.
void MakeName(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 0)));
void MakeName(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // vsnprintf stops at size - 1 characters and ends the text with a terminator, so a long output
  // base name gives a shortened file name, not an overrun.
  std::vsnprintf(out, size, format, args);
  va_end(args);
}

// Pixel long side of a shrunk copy: a side that rounds to 0 on an extreme picture is 1.
int AtLeastOne(int v) { return v < 1 ? 1 : v; }

}  // namespace

// Releases whatever Detect or Do_VA last stored in pSaliencyImg, the face mask or the saliency
// copy.
CAinterface::~CAinterface() { KsiuDispose(&pSaliencyImg); }

// Scales by the long side: a picture whose long side is already within maxSide is not resized but
// wrapped in a new record with its own data pointer, stride and order, so that record must be
// disposed no later than the source. Example: 1920x1080 with maxSide 640 gives ratio 0.5625, w =
// 640, h = int(0.5 + 360) = 360; with maxSide 40, h = int(0.5 + 22.5) = 23. Portrait 1080x1920
// gives w = int(640 / 1.778 + 0.5) = 360, h = 640.
_ksm_Image* CAinterface::CreateShrinkImage(const _ksm_Image* image, int maxSide) {
  const float ratio = static_cast<float>(image->height) / image->width;
  int w, h;
  if (ratio <= 1.0f) {
    if (image->width <= maxSide) {
      _ksm_Image* a = KsiuCreateAttatchData(image->data, image->width, image->height, image->stride, image->order);
      if (a == nullptr) StepFailed("CreateShrinkImage", __LINE__, "KsiuCreateAttatchData");
      return a;
    }
    w = maxSide;
    h = AtLeastOne(static_cast<int>(0.5f + maxSide * ratio));
  } else {
    if (image->height <= maxSide) {
      _ksm_Image* a = KsiuCreateAttatchData(image->data, image->width, image->height, image->stride, image->order);
      if (a == nullptr) StepFailed("CreateShrinkImage", __LINE__, "KsiuCreateAttatchData");
      return a;
    }
    w = AtLeastOne(static_cast<int>(maxSide / ratio + 0.5f));
    h = maxSide;
  }
  _ksm_Image* out = KsiuCreate(w, h, image->order);
  if (out == nullptr) {
    StepFailed("CreateShrinkImage", __LINE__, "KsiuCreate");
    return nullptr;
  }
  if (KsiuResize(image, out) != 0) {
    StepFailed("CreateShrinkImage", __LINE__, "KsiuResize");
    KsiuDispose(&out);
    return nullptr;
  }
  return out;
}

// The offsets o0, o1 and o2 are the byte positions of red, green and blue within one pixel of the
// given order, used to repack into plain RGB.
MIPlane* CAinterface::CreateMIPlane(const _ksm_Image* image) {
  const int W = image->width, H = image->height;
  int o0, o1, o2;
  switch (image->order) {
    case KSM_ORDER_RGB:
    case KSM_ORDER_RGBA:
      o0 = 0, o1 = 1, o2 = 2;
      break;
    case KSM_ORDER_BGR:
    case KSM_ORDER_BGRA:
      o0 = 2, o1 = 1, o2 = 0;
      break;
    // Alpha is the first byte here, so red, green and blue sit at bytes 1 to 3.
    case KSM_ORDER_ARGB:
      o0 = 1, o1 = 2, o2 = 3;
      break;
    // Any other order, grey included, yields null, which CADetectSubject turns into code 2.
    default:
      Message("CreateMIPlane", __LINE__, "not implementation");
      return nullptr;
  }
  // The caller's bytes go straight to the plane only for three-byte RGB with packed rows; padded
  // rows, four-byte pixels and BGR orders are first repacked into a tight RGB buffer.
  const bool direct = image->order == KSM_ORDER_RGB && image->stride == 3 * W;
  uint8_t* rgb = nullptr;
  if (!direct) {
    rgb = static_cast<uint8_t*>(platform::Malloc(static_cast<size_t>(W) * H * 3));
    if (rgb == nullptr) {
      StepFailed("CreateMIPlane", __LINE__, "CA_NEW");
      return nullptr;
    }
    uint8_t* d = rgb;
    for (int y = 0; y < H; ++y) {
      const uint8_t* row = image->data + static_cast<std::ptrdiff_t>(y) * image->stride;
      for (int x = 0; x < W; ++x, d += 3) {
        // Pixels advance by bytesPerPixel and rows by stride, so row padding and a fourth channel
        // are skipped.
        const uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * image->bytesPerPixel;
        d[0] = p[o0];
        d[1] = p[o1];
        d[2] = p[o2];
      }
    }
  }
  MIPlane* plane = platform::New<MIPlane>();
  if (plane == nullptr) {
    StepFailed("CreateMIPlane", __LINE__, "CA_NEW");
    platform::Free(rgb);
    return nullptr;
  }
  if (plane->iInit(W, H, 4) != 0) {
    StepFailed("CreateMIPlane", __LINE__, "MIPlane->iInit()");
    delete plane;
    platform::Free(rgb);
    return nullptr;
  }
  if (plane->iCopyPixel(direct ? image->data : rgb, W, H) != 0) {
    StepFailed("CreateMIPlane", __LINE__, "MIPlane->iCopyPixel()");
    delete plane;
    platform::Free(rgb);
    return nullptr;
  }
  // The temporary buffer is freed once iCopyPixel returns, here and on each failure path above; in
  // the direct case rgb is null.
  platform::Free(rgb);
  return plane;
}

// Clears the caller's pointer, so CADetectSubject can dispose the plane right after Detect and
// again in its cleanup without a second delete.
void CAinterface::DisposeMIPlane(MIPlane** plane) {
  if (plane == nullptr) return;
  delete *plane;
  *plane = nullptr;
}

// Two paths fill va: with usable face info, the faces become the areas and a white-on-black mask
// of their boxes becomes pSaliencyImg; otherwise Do_VA computes a saliency map and areas. Both
// leave pSaliencyImg at the plane's size on success, which ArrangeVa later treats as the grid the
// boxes are measured on. A failed debug parameter dump returns 11.
int CAinterface::Detect(const MIPlane* plane, const _CAFaceInfoArray* faces, VA* va) {
  std::snprintf(param.OutputBaseName, sizeof param.OutputBaseName, "%s", pOutputDir);
  if (bDebugOutput) {
    FILE* f = std::fopen("param.txt", "w");
    if (f == nullptr) {
      std::fprintf(stderr, "No write file: %s\n", "param.txt");
      return 11;
    }
    param.vOutputParam(f);
    std::fclose(f);
  }
  const int W = plane->iGetImgWidth(), H = plane->iGetImgHeight();
  // CADetectSubject has already refused a nonzero face count with a null array, so pInfoArray can
  // be read here.
  if (bUseFaceInfo && faces != nullptr && faces->numFaces != 0) {
    const int n = static_cast<int>(std::min<uint32_t>(faces->numFaces, kVAMaxAreas));
    _ksm_Image* mask = KsiuCreate(W, H, KSM_ORDER_GRAY);
    // Fails before va or pSaliencyImg is touched.
    if (mask == nullptr) return 2;
    KsiuClear(mask);
    va->num = n;
    for (int i = 0; i < n; ++i) {
      const CAFaceInfo& f = faces->pInfoArray[i];
      // Fractions come back from stored records: non-finite reads as 0, the rest is
      // limited so that boxes stay near the picture and the products fit an int.
      va->x[i] = static_cast<int>(W * CASanitizeFraction(f.nx));
      va->y[i] = static_cast<int>(H * CASanitizeFraction(f.ny));
      va->width[i] = static_cast<int>(W * CASanitizeFraction(f.nw));
      va->height[i] = static_cast<int>(H * CASanitizeFraction(f.nh));
      va->val[i] = 255;
      va->isFace[i] = 1;
      va->direction[i] = CAFaceDirection(f);
      // The mask is painted only inside the picture: a box past an edge would spill onto
      // the neighbouring row or out of the mask's buffer.
      const int x0 = std::max(va->x[i], 0), y0 = std::max(va->y[i], 0);
      const int x1 = std::min(va->x[i] + va->width[i], W), y1 = std::min(va->y[i] + va->height[i], H);
      for (int yy = y0; yy < y1; ++yy) {
        for (int xx = x0; xx < x1; ++xx) KsiuGetPointer(mask, xx, yy)[0] = 255;
      }
    }
    // The previous map is released before the new one is stored, so repeated calls on one
    // interface do not leak.
    KsiuDispose(&pSaliencyImg);
    pSaliencyImg = mask;
    return 0;
  }
  // Do_VA receives the parameters by value and gives their address to VisualAttention, so nothing
  // done there reaches param.
  ParamIO copy(param);
  return Do_VA(*plane, copy, va);
}

namespace {

// Writes one line per rectangle with six comma-separated fields, the last always 0; an unopenable
// file gives 11, the same code Detect uses.
int WriteRects(const char* name, int count, const tagVA_RECT* rects) {
  FILE* f = std::fopen(name, "w");
  if (f == nullptr) {
    std::fprintf(stderr, "\nFile: %s cannot open.", name);
    return 11;
  }
  for (int i = 0; i < count; ++i) {
    std::fprintf(f, "%d,%d,%d,%d,%d,%d\n", rects[i].x, rects[i].y, rects[i].width, rects[i].height, rects[i].val, 0);
  }
  std::fclose(f);
  return 0;
}

// Overwrites only the first min(count, 16) slots and marks them as saliency areas without
// direction, so each call in the threshold sweep replaces the previous call's leading slots.
void TakeRects(VA* va, int count, const tagVA_RECT* rects) {
  const int n = std::min(std::max(count, 0), kVAMaxAreas);
  for (int i = 0; i < n; ++i) {
    va->x[i] = rects[i].x;
    va->y[i] = rects[i].y;
    va->width[i] = rects[i].width;
    va->height[i] = rects[i].height;
    va->val[i] = rects[i].val;
    va->isFace[i] = 0;
    va->direction[i] = 0;
  }
  va->num = std::min(count, kVAMaxAreas);
}

}  // namespace

// Builds VisualAttention on the RGB plane, or on a YCbCr copy when TestInputImgFormat is 2, lets
// it create the saliency map with the help of a pixel-difference detector, and stores a grey copy
// of that map as pSaliencyImg. Only then, if SalRectFlag is set, are saliency rectangles fetched
// into va, either once or over a threshold sweep.
int CAinterface::Do_VA(const MIPlane& plane, ParamIO prm, VA* va) {
  const int W = plane.iGetImgWidth(), H = plane.iGetImgHeight();
  VisualAttention attention;
  // iInit takes a non-const plane; the const is dropped here.
  MIPlane* picture = const_cast<MIPlane*>(&plane);
  if (prm.TestInputImgFormat == 2) {
    MIPlane ycc;
    if (ycc.iInit(W, H, 2) != 0) {
      StepFailed("Do_VA", __LINE__, "MIPlane iInit");
      return 1;
    }
    if (attention.iRGB2YCbCr(&plane, &ycc) != 0) {
      StepFailed("Do_VA", __LINE__, "VisualAttention iRGB2YCbCr");
      return 1;
    }
    if (attention.iInit(&ycc, &prm) != 0) {
      StepFailed("Do_VA", __LINE__, "VisualAttention iInit");
      return 1;
    }
  } else if (attention.iInit(picture, &prm) != 0) {
    StepFailed("Do_VA", __LINE__, "VisualAttention iInit");
    return 1;
  }
  kfacecore_VA::PixDifTreeDetector detector;
  // Failure to reserve the detector's memory is reported as 4, the allocation code also used for
  // CA_NEW failures.
  if (!detector.AllocateMemory(W, H, 20, 1024)) {
    StepFailed("Do_VA", __LINE__, "kFACE AllocateMemory");
    return 4;
  }
  kfacecore_VA::FaceResultList results;
  detector.CreateEmptyResultHolder(results);
  if (attention.iCreateSaliency(&detector, &results) != 0) {
    StepFailed("Do_VA", __LINE__, "VisualAttention iCreateSaliency");
    return 1;
  }
  ImagePlane* map = nullptr;
  if (attention.iGetSaliencyMap(&map) != 0 || map == nullptr) {
    StepFailed("Do_VA", __LINE__, "VisualAttention iGetSaliencyMap");
    return 1;
  }
  const int MW = map->iWidth, MH = map->iHeight;
  // The map is first gathered into packed rows because save_pgm reads packed rows; the same buffer
  // then feeds the grey copy.
  uint8_t* packed = static_cast<uint8_t*>(platform::Malloc(static_cast<size_t>(MW) * MH));
  if (packed == nullptr) return 2;
  for (int y = 0; y < MH; ++y) std::memcpy(packed + static_cast<size_t>(y) * MW, map->ConstRow(y), MW);
  if (bDebugOutput) {
    char name[256];
    MakeName(name, sizeof name, "%s_saliency.pgm", prm.OutputBaseName);
    save_pgm(packed, MW, MH, name);
  }
  _ksm_Image* copy = KsiuCreate(MW, MH, KSM_ORDER_GRAY);
  if (copy == nullptr) {
    platform::Free(packed);
    return 2;
  }
  // Copied row by row through KsiuGetPointer, so the copy's own row layout is respected.
  for (int y = 0; y < MH; ++y) std::memcpy(KsiuGetPointer(copy, 0, y), packed + static_cast<size_t>(y) * MW, MW);
  platform::Free(packed);
  KsiuDispose(&pSaliencyImg);
  pSaliencyImg = copy;

  // Without SalRectFlag only the saliency map is produced and va keeps what it already held.
  if (!prm.SalRectFlag) return 0;
  // The gradient map is fetched whenever SalRectGradFlag is set, and its failure aborts even when
  // no debug dump is asked for.
  if (prm.SalRectGradFlag) {
    ImagePlane* grad = nullptr;
    if (attention.iGetGradientSaliencyMap(&grad) != 0) {
      StepFailed("Do_VA", __LINE__, "VisualAttention iGetGradientSaliencyMap");
      return 1;
    }
    if (prm.OutputDebugDump && grad != nullptr) {
      char name[256];
      MakeName(name, sizeof name, "%s_gradient.pgm", prm.OutputBaseName);
      grad->iSavePGM(name);
    }
  }
  int count = 0;
  tagVA_RECT* rects = nullptr;
  // A nonzero mode asks once without a threshold; mode 0 sweeps thresholds, and the last
  // threshold's rectangles are what va keeps.
  if (prm.SalRectThreshMode != 0) {
    if (attention.iGetSaliencyRect(&count, &rects) != 0) {
      StepFailed("Do_VA", __LINE__, "VisualAttention iGetMapSegmentIndex");
      return 1;
    }
    TakeRects(va, count, rects);
    if (prm.OutputDebugDump) {
      char name[256];
      MakeName(name, sizeof name, "%s_salrect.csv", prm.OutputBaseName);
      int rc = WriteRects(name, count, rects);
      if (rc != 0) return rc;
    }
  } else {
    // The bound end + step keeps the end value despite float drift: start 0.1, end 0.3 and step
    // 0.1 give t = 0.1, 0.2 and about 0.3, the last still below 0.4.
    for (float t = prm.SalRectThreshStart; t < prm.SalRectThreshEnd + prm.SalRectThreshStep;
         t += prm.SalRectThreshStep) {
      if (attention.iGetSaliencyRect(t, &count, &rects) != 0) {
        StepFailed("Do_VA", __LINE__, "VisualAttention iGetMapSegmentIndex");
        return 1;
      }
      TakeRects(va, count, rects);
      if (prm.OutputDebugDump) {
        std::printf("Threshold %f:\n", t);
        char name[256];
        MakeName(name, sizeof name, "%s_salrect%.1f.csv", prm.OutputBaseName, t);
        int rc = WriteRects(name, count, rects);
        if (rc != 0) return rc;
      }
    }
  }
  return 0;
}

// AdjustVa rescales the boxes from pSaliencyImg's size to the small picture, so Detect must have
// succeeded first; colour growing and merging run only for saliency areas, and ReAdjustVa then
// sorts by value and clips to the picture.
int CAinterface::ArrangeVa(const _ksm_Image* small, VAArrange* va) {
  va->AdjustVa(small, pSaliencyImg);
  if (bRectCombine && !va->isFace[0]) {
    int rc = va->RectCombine(small);
    if (rc != 0) return rc;
  }
  va->ReAdjustVa(small);
  return 0;
}

// ---------------------------------------------------------------------------------

_CALibVersion CAGetLibVersion() { return kCALibVersion; }

// A null array is refused with 3; the fields are reset only when areas were present, and pAreas is
// set to null, so a second call does nothing.
int32_t CADisposeAttentionAreaArray(_CAAttentionAreaArray* a) {
  if (a == nullptr) {
    Message("CADisposeAttentionAreaArray", __LINE__, "CAAttentionAreaArray is NULL");
    return 3;
  }
  if (a->pAreas != nullptr) {
    delete[] a->pAreas;
    a->pAreas = nullptr;
    a->isFace = 0;
    a->numAreas = 0;
  }
  return 0;
}

// Sets only these five fields; any other field of the caller's record is left as it was.
int32_t CAGetDefaultParam(_CAParam* p) {
  if (p == nullptr) {
    Message("CAGetDefaultParam", __LINE__, "Invalid params");
    return 3;
  }
  p->mode = 4;
  p->aspect_ratio = 1.0f;
  p->magnification_limit = 10.0f;
  p->cons_weight_min = 0.1f;
  p->force_main_number = CA_NONE_SPECIFIED;
  return 0;
}

// After validation, the areas are loaded onto a grid of 40 cells along the picture's long side,
// rearranged with ReAdjust, merged with Marge, and then handed to FramingSearch at full picture
// size.
int32_t CASearchFraming(uint32_t width, uint32_t height, const _CAParam* pParam,
                        const _CAAttentionAreaArray* pAttentionAreaArray, _CAResult* pResult) {
  static const char kFn[] = "CASearchFraming";
  if (width < MIN_LENGTH) {
    InvalidParam(__LINE__, kFn, "width < MIN_LENGTH");
    return 3;
  }
  if (height < MIN_LENGTH) {
    InvalidParam(__LINE__, kFn, "height < MIN_LENGTH");
    return 3;
  }
  if (pParam == nullptr) {
    InvalidParam(__LINE__, kFn, "pParam == NULL");
    return 3;
  }
  // Written as a negated comparison so that a NaN aspect ratio fails the test and is refused.
  if (!(pParam->aspect_ratio >= MIN_ASPECT_RATIO)) {
    InvalidParam(__LINE__, kFn, "pParam->aspect_ratio < MIN_ASPECT_RATIO");
    return 3;
  }
  if (pParam->aspect_ratio > MAX_ASPECT_RATIO) {
    InvalidParam(__LINE__, kFn, "pParam->aspect_ratio > MAX_ASPECT_RATIO");
    return 3;
  }
  // A NaN limit fails both comparisons and is refused the same way.
  if (!(pParam->magnification_limit >= 1.0f && pParam->magnification_limit <= MAGNIFICATION_LIMIT)) {
    InvalidParam(__LINE__, kFn, "pParam->magnification_limit < 1.0f || MAGNIFICATION_LIMIT < pParam->magnification_limit");
    return 3;
  }
  if (pAttentionAreaArray == nullptr) {
    InvalidParam(__LINE__, kFn, "pAttentionAreaArray == NULL");
    return 3;
  }
  // A count without its areas is refused: the areas would be read from null.
  if (pAttentionAreaArray->numAreas > 0 && pAttentionAreaArray->pAreas == nullptr) {
    InvalidParam(__LINE__, kFn, "pAttentionAreaArray->numAreas && pAttentionAreaArray->pAreas == NULL");
    return 3;
  }
  // Only the first 16 areas are loaded: a larger index would read past them.
  const uint32_t usable = std::min<uint32_t>(pAttentionAreaArray->numAreas, kVAMaxAreas);
  // The forced index must name a loaded area: with 3 areas only 0 to 2 pass, and with 20 areas, 16
  // or more is refused.
  if (pParam->force_main_number != CA_NONE_SPECIFIED &&
      usable <= static_cast<uint32_t>(pParam->force_main_number)) {
    InvalidParam(__LINE__, kFn,
                 "pParam->force_main_number != CA_NONE_SPECIFIED && pAttentionAreaArray->numAreas <= "
                 "pParam->force_main_number");
    return 3;
  }
  if (pResult == nullptr) {
    InvalidParam(__LINE__, kFn, "pResult == NULL");
    return 3;
  }
  VAMarge* va = platform::New<VAMarge>(pParam);
  if (va == nullptr) {
    StepFailed(kFn, __LINE__, "CA_NEW");
    return 4;
  }
  const float ratio = static_cast<float>(height) / static_cast<float>(width);
  // A grid side that rounds to 0 (beyond about 80:1) is 1: the search divides by both
  // sides, and a side of 0 would turn the crop into NaN.
  int gridW, gridH;
  // Example: 1920x1080 gives ratio 0.5625, gridW 40 and gridH int(0.5 + 22.5) = 23.
  if (ratio <= 1.0f) {
    gridW = 40;
    gridH = AtLeastOne(static_cast<int>(0.5f + ratio * 40));
  } else {
    gridH = 40;
    gridW = AtLeastOne(static_cast<int>(40 / ratio + 0.5f));
  }
  int rc = va->SetAttentionAreaArray(gridW, gridH, pAttentionAreaArray);
  if (rc != 0) {
    StepFailed(kFn, __LINE__, "SetAttentionAreaArray");
    delete va;
    return rc;
  }
  va->ReAdjust(gridW, gridH, static_cast<unsigned int>(pParam->force_main_number));
  va->Marge(gridW, gridH);
  FramingSearch fs(static_cast<int>(width), static_cast<int>(height), gridW, gridH);
  rc = fs.Search(pParam, va, pResult);
  if (rc != 0) StepFailed(kFn, __LINE__, "Search()");
  // The merge object is deleted whether or not the search succeeded.
  delete va;
  return rc;
}

// Wraps the caller's buffer, detects on a copy of at most 640 pixels along its long side, arranges
// the areas on a copy of at most 40, and writes them as fractions of that small copy into
// pAttentionAreaArray. The caller releases the result with CADisposeAttentionAreaArray. The
// do-while(false) lets every failure break to one cleanup.
int32_t CADetectSubject(const uint8_t* pBuf, uint32_t width, uint32_t height, int32_t rowstride,
                        _CAColorOrder colorOrder, const _CAFaceInfoArray* pFaceInfoArray,
                        _CAAttentionAreaArray* pAttentionAreaArray) {
  static const char kFn[] = "CADetectSubject";
  if (pBuf == nullptr) {
    InvalidParam(__LINE__, kFn, "pBuf == NULL");
    return 3;
  }
  if (width < MIN_LENGTH) {
    InvalidParam(__LINE__, kFn, "width < MIN_LENGTH");
    return 3;
  }
  if (height < MIN_LENGTH) {
    InvalidParam(__LINE__, kFn, "height < MIN_LENGTH");
    return 3;
  }
  // In 64 bits: abs(INT32_MIN) and width * 3 both overflow 32.
  if (std::llabs(static_cast<int64_t>(rowstride)) < static_cast<int64_t>(width) * 3) {
    InvalidParam(__LINE__, kFn, "static_cast<unsigned int>(abs(rowstride)) < width * 3");
    return 3;
  }
  if (pFaceInfoArray && pFaceInfoArray->numFaces && pFaceInfoArray->pInfoArray == nullptr) {
    InvalidParam(__LINE__, kFn, "pFaceInfoArray && pFaceInfoArray->numFaces && pFaceInfoArray->pInfoArray == NULL");
    return 3;
  }
  if (pAttentionAreaArray == nullptr) {
    InvalidParam(__LINE__, kFn, "pAttentionAreaArray == NULL");
    return 3;
  }
  // Sizes beyond int are refused with the same code and message as a failed wrap.
  if (width > INT32_MAX || height > INT32_MAX) {
    StepFailed(kFn, __LINE__, "KsiuCreateAttatchData");
    return 2;
  }
  // The record wraps the caller's buffer, so pBuf must stay valid until this call returns.
  _ksm_Image* image =
      KsiuCreateAttatchData(const_cast<uint8_t*>(pBuf), static_cast<int>(width), static_cast<int>(height), rowstride,
                            static_cast<_ksm_PixelOrder>(CAColorOrderToPixelOrder(colorOrder)));
  if (image == nullptr) {
    StepFailed(kFn, __LINE__, "KsiuCreateAttatchData");
    return 2;
  }
  CAinterface* ca = platform::New<CAinterface>();
  if (ca == nullptr) {
    StepFailed(kFn, __LINE__, "CA_NEW");
    KsiuDispose(&image);
    return 4;
  }
  int rc = 0;
  _ksm_Image* working = nullptr;
  _ksm_Image* small = nullptr;
  VAArrange* va = nullptr;
  MIPlane* plane = nullptr;
  do {
    // When the long side is already 640 or less, working shares the caller's data rather than a
    // resized copy.
    working = ca->CreateShrinkImage(image, 640);
    if (working == nullptr) {
      StepFailed(kFn, __LINE__, "CreateShrinkImage");
      rc = 2;
      break;
    }
    va = platform::New<VAArrange>();
    if (va == nullptr) {
      StepFailed(kFn, __LINE__, "CA_NEW");
      rc = 4;
      break;
    }
    plane = ca->CreateMIPlane(working);
    if (plane == nullptr) {
      rc = 2;
      break;
    }
    rc = ca->Detect(plane, pFaceInfoArray, va);
    // Only Detect reads the plane, so it is freed here; the dispose in the cleanup then finds
    // null.
    ca->DisposeMIPlane(&plane);
    if (rc != 0) {
      StepFailed(kFn, __LINE__, "Detect");
      break;
    }
    // Shrunk from the original rather than the working copy, so the 40-pixel side follows the
    // original's ratio.
    small = ca->CreateShrinkImage(image, 40);
    if (small == nullptr) {
      StepFailed(kFn, __LINE__, "CreateShrinkImage");
      rc = 2;
      break;
    }
    rc = ca->ArrangeVa(small, va);
    if (rc != 0) {
      StepFailed(kFn, __LINE__, "ArrangeVa");
      break;
    }
    // The stored fractions are relative to the small copy's size, the same size the areas were
    // clipped to.
    rc = va->CreateAttentionAreaArray(small->width, small->height, pAttentionAreaArray);
    if (rc != 0) StepFailed(kFn, __LINE__, "CreateAttentionAreaArray");
  } while (false);
  // Every exit of the loop ends here, and pointers not yet created are still null; the shrunk
  // copies, which may share the caller's data, go before the wrapping record.
  ca->DisposeMIPlane(&plane);
  delete va;
  delete ca;
  KsiuDispose(&small);
  KsiuDispose(&working);
  KsiuDispose(&image);
  return rc;
}
