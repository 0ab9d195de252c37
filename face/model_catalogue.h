// The compiled-in models of the face engine: six face-detection dictionaries, 17
// three-view attribute models, the four-parts and all-parts search models (236 part
// detectors), the face-image feature dictionary and two shape descriptors. They are
// constant data built when the library loads and read-only afterwards.
//
// The tables come from tools/face/emit_models.py. Until trained tables are emitted
// they are neutral: every rejecting stage rejects every window and every scoring
// stage scores 0, so the detectors find nothing.
#pragma once

#include <cstdint>

#include "face/classifier_model.h"

extern const ClassifierTree FaceDictionaryMode2;
extern const ClassifierTree FaceDictionaryMode4;
extern const ClassifierTree FaceDictionaryMode6;
extern const ClassifierTree FaceDictionaryMode7;
extern const ClassifierTree SV01_S2R2_DV3;
extern const ClassifierTree SV03_S2R2_BK20;

extern MultiViewModel AttributeModel20, AttributeModel2, AttributeModel4, AttributeModel3, AttributeModel5,
    AttributeModel23, AttributeModel22, AttributeModel10, AttributeModel6, AttributeModel7, AttributeModel8,
    AttributeModel13, AttributeModel14, AttributeModel15, AttributeModel16, AttributeModel17, AttributeModel18;

extern PartSearchModel FourPartsSearchModel;
extern PartSearchModel AllPartsSearchModel;
extern const VectorModel FaceImageFeatureDictionary;
extern const APSDShapeModel APSD_FRONTAL;
extern const APSDShapeModel APSD_PROFILE;

// A compiled-in tree by its name (the six dictionaries), or null.
const ClassifierTree* FindClassifierTree(const char* name);
// The dictionary of a detection-dictionary mode: 2, 4, 6, 7, 10, 11 have one, 16 or
// more select 4, every other value gives null.
const ClassifierTree* DetectionDictionary(uint32_t mode);
// The name of the dictionary of a mode, or null.
const char* DetectionDictionaryName(uint32_t mode);
// The attribute model enabled by one flag bit of the extra-detection word, or null.
const MultiViewModel* AttributeModelForFlag(uint32_t flag);
// Every attribute model with its flag bit, for tools and tests.
int AttributeModelCount();
const MultiViewModel* AttributeModelAt(int i, const char** name, uint32_t* flag);
int ClassifierTreeCount();
const ClassifierTree* ClassifierTreeAt(int i, const char** name);

// The part-search model by name ("FourPartsSearchModel", "AllPartsSearchModel"), or
// null; honours an override.
const PartSearchModel* FindPartSearchModel(const char* name);
// The shape descriptor by name ("APSD_FRONTAL", "APSD_PROFILE"), or null; honours an
// override.
const APSDShapeModel* FindShapeModel(const char* name);

// Test seam: while the object lives, the named model is replaced by a run-time one
// (the six dictionaries through FindClassifierTree and DetectionDictionary, the two
// part-search models with their detector trees, the 17 attribute models through
// AttributeModelForFlag, the two shape descriptors). Overrides nest; an unknown name
// changes nothing.
class ScopedModelOverride {
 public:
  ScopedModelOverride(const char* name, const ClassifierTree* tree);
  ScopedModelOverride(const char* name, const PartSearchModel* model);
  ScopedModelOverride(const char* name, const MultiViewModel* model);
  ScopedModelOverride(const char* name, const APSDShapeModel* model);
  ~ScopedModelOverride();
  ScopedModelOverride(const ScopedModelOverride&) = delete;
  ScopedModelOverride& operator=(const ScopedModelOverride&) = delete;

 private:
  int kind_;
  int slot_;
  const void* previous_;
};
