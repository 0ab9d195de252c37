// tremalo's spectral multiply-accumulate lives in audiofx/common/spectral_mac.h, shared
// with hxv; these are its names under tremalo.
#pragma once

#include "audiofx/common/spectral_mac.h"

namespace audiofx {
namespace tremalo {

using spectral::ConvolveBins;
using spectral::ConvolveBinsNeon;
using spectral::SelectKernels;

}  // namespace tremalo
}  // namespace audiofx
