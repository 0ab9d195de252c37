// Validates the face engine's compiled-in models: every dictionary, attribute view,
// part detector, the feature dictionary and the shape descriptors. Prints one line
// per model and exits with 1 at the first refusal.
#include <cstdio>

#include "face/model_catalogue.h"
#include "face/model_validator.h"

int main() {
  int failures = 0;
  auto report = [&](const char* what, bool ok, const ModelCheck& check) {
    std::printf("%-28s %s%s%s\n", what, ok ? "ok" : "REFUSED: ", ok ? "" : check.message, "");
    if (!ok) ++failures;
  };
  for (int i = 0; i < ClassifierTreeCount(); ++i) {
    const char* name;
    const ClassifierTree* tree = ClassifierTreeAt(i, &name);
    ModelCheck check;
    report(name, ValidateClassifierTree(*tree, true, &check), check);
  }
  for (int i = 0; i < AttributeModelCount(); ++i) {
    const char* name;
    const MultiViewModel* model = AttributeModelAt(i, &name, nullptr);
    ModelCheck check;
    report(name, ValidateMultiViewModel(*model, &check), check);
  }
  {
    ModelCheck check;
    report("FourPartsSearchModel", ValidatePartSearchModel(FourPartsSearchModel, &check), check);
  }
  {
    ModelCheck check;
    report("AllPartsSearchModel", ValidatePartSearchModel(AllPartsSearchModel, &check), check);
  }
  {
    ModelCheck check;
    report(FaceImageFeatureDictionary.name, ValidateVectorModel(FaceImageFeatureDictionary, &check), check);
  }
  {
    ModelCheck check;
    report("APSD_FRONTAL", ValidateShapeModel(APSD_FRONTAL, &check), check);
  }
  {
    ModelCheck check;
    report("APSD_PROFILE", ValidateShapeModel(APSD_PROFILE, &check), check);
  }
  return failures == 0 ? 0 : 1;
}
