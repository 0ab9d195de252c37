/*
 * Maps model names to the compiled-in models listed in the included table file. Each name has one
 * slot, and each slot has an atomic override pointer in which null means "use the compiled-in
 * model". The Find and ForFlag lookups return the override when one is set, and the compiled-in
 * model otherwise. ScopedModelOverride exchanges its model into a slot and stores the previous
 * value back when destroyed, so nested overrides unwind correctly only when destroyed in reverse
 * order of creation. ClassifierTreeAt and AttributeModelAt enumerate the compiled-in entries and
 * ignore overrides. Loading this file also creates the shared node stores.
 */
#include "face/model_catalogue.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "face/face_attribute_classifier.h"
#include "face/face_types.h"

namespace {

// Fills a constant table with one node (the neutral tables repeat a single record).
template <class Node, std::size_t N>
constexpr std::array<Node, N> FilledTable(const Node& node) {
  // The table is value-initialised first, because a constexpr function must not leave elements
  // uninitialised before the loop overwrites them.
  std::array<Node, N> table{};
  for (std::size_t i = 0; i < N; ++i) table[i] = node;
  return table;
}

struct NamedTree {
  const char* name;
  const ClassifierTree* tree;
};

struct NamedAttributeModel {
  const char* name;
  uint32_t flag;
  MultiViewModel* model;
};

// The load-time initialisers of the engine also create the shared node stores.
const bool kStoresCreated = (FaceCandidateList::EnsureCreated(), FacePartPointList::EnsureCreated(),
                             AttributeResultList::EnsureCreated(), true);

}  // namespace

#include "face/model_catalogue_tables.inc"

namespace {

// Both counts come from the arrays in the included table file, so the override arrays below size
// themselves to match.
constexpr int kTreeCount = sizeof(kNamedTrees) / sizeof(kNamedTrees[0]);
constexpr int kAttributeCount = sizeof(kNamedAttributeModels) / sizeof(kNamedAttributeModels[0]);
// As static atomics these start null, meaning no override is set.
std::atomic<const ClassifierTree*> g_overrides[kTreeCount];
// There are two slots each, matching the fixed names that PartSlot and ShapeSlot accept.
std::atomic<const void*> g_partOverrides[2];
std::atomic<const void*> g_shapeOverrides[2];
std::atomic<const void*> g_attributeOverrides[kAttributeCount];

// Tells the destructor which override array slot_ indexes.
enum OverrideKind { kTreeKind, kPartKind, kAttributeKind, kShapeKind };

int PartSlot(const char* name) {
  if (name == nullptr) return -1;
  if (std::strcmp(name, "FourPartsSearchModel") == 0) return 0;
  if (std::strcmp(name, "AllPartsSearchModel") == 0) return 1;
  return -1;
}

int ShapeSlot(const char* name) {
  if (name == nullptr) return -1;
  if (std::strcmp(name, "APSD_FRONTAL") == 0) return 0;
  if (std::strcmp(name, "APSD_PROFILE") == 0) return 1;
  return -1;
}

// This is a linear strcmp search, so if two entries share a name, only the first can be found or
// overridden.
int AttributeSlot(const char* name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < kAttributeCount; ++i)
    if (std::strcmp(kNamedAttributeModels[i].name, name) == 0) return i;
  return -1;
}

int TreeSlot(const char* name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < kTreeCount; ++i)
    if (std::strcmp(kNamedTrees[i].name, name) == 0) return i;
  return -1;
}

}  // namespace

const ClassifierTree* FindClassifierTree(const char* name) {
  const int slot = TreeSlot(name);
  if (slot < 0) return nullptr;
  // The acquire load pairs with the release and acq_rel writes in ScopedModelOverride, so the
  // contents of a model installed by another thread are visible.
  const ClassifierTree* replaced = g_overrides[slot].load(std::memory_order_acquire);
  return replaced != nullptr ? replaced : kNamedTrees[slot].tree;
}

const char* DetectionDictionaryName(uint32_t mode) {
  // For example, mode 20 becomes 4 and gives "FaceDictionaryMode4", while mode 3 gives null. A
  // null name then makes FindClassifierTree return null through TreeSlot.
  if (mode >= 16) mode = 4;
  switch (mode) {
    case 2: return "FaceDictionaryMode2";
    case 4: return "FaceDictionaryMode4";
    case 6: return "FaceDictionaryMode6";
    case 7: return "FaceDictionaryMode7";
    case 10: return "SV01_S2R2_DV3";
    case 11: return "SV03_S2R2_BK20";
    default: return nullptr;
  }
}

const ClassifierTree* DetectionDictionary(uint32_t mode) { return FindClassifierTree(DetectionDictionaryName(mode)); }

// The flag must equal the table flag exactly, so a word with several bits set matches nothing
// unless that whole word is itself a table flag.
const MultiViewModel* AttributeModelForFlag(uint32_t flag) {
  for (int i = 0; i < kAttributeCount; ++i)
    if (kNamedAttributeModels[i].flag == flag) {
      const void* replaced = g_attributeOverrides[i].load(std::memory_order_acquire);
      return replaced != nullptr ? static_cast<const MultiViewModel*>(replaced) : kNamedAttributeModels[i].model;
    }
  return nullptr;
}

const PartSearchModel* FindPartSearchModel(const char* name) {
  const int slot = PartSlot(name);
  if (slot < 0) return nullptr;
  const void* replaced = g_partOverrides[slot].load(std::memory_order_acquire);
  if (replaced != nullptr) return static_cast<const PartSearchModel*>(replaced);
  // The fallback names the two globals directly instead of going through a table.
  return slot == 0 ? &FourPartsSearchModel : &AllPartsSearchModel;
}

const APSDShapeModel* FindShapeModel(const char* name) {
  const int slot = ShapeSlot(name);
  if (slot < 0) return nullptr;
  const void* replaced = g_shapeOverrides[slot].load(std::memory_order_acquire);
  if (replaced != nullptr) return static_cast<const APSDShapeModel*>(replaced);
  return slot == 0 ? &APSD_FRONTAL : &APSD_PROFILE;
}

int AttributeModelCount() { return static_cast<int>(sizeof(kNamedAttributeModels) / sizeof(kNamedAttributeModels[0])); }

// Returns the compiled-in model even while an override is set.
const MultiViewModel* AttributeModelAt(int i, const char** name, uint32_t* flag) {
  if (i < 0 || i >= AttributeModelCount()) return nullptr;
  if (name != nullptr) *name = kNamedAttributeModels[i].name;
  if (flag != nullptr) *flag = kNamedAttributeModels[i].flag;
  return kNamedAttributeModels[i].model;
}

int ClassifierTreeCount() { return kTreeCount; }

const ClassifierTree* ClassifierTreeAt(int i, const char** name) {
  if (i < 0 || i >= kTreeCount) return nullptr;
  if (name != nullptr) *name = kNamedTrees[i].name;
  return kNamedTrees[i].tree;
}

// An unknown name gives slot -1: nothing is exchanged, and the destructor returns early.
ScopedModelOverride::ScopedModelOverride(const char* name, const ClassifierTree* tree)
    : kind_(kTreeKind), slot_(TreeSlot(name)), previous_(nullptr) {
  // exchange returns the value that was in place (null or an outer override), and the destructor
  // stores it back.
  if (slot_ >= 0) previous_ = g_overrides[slot_].exchange(tree, std::memory_order_acq_rel);
}

ScopedModelOverride::ScopedModelOverride(const char* name, const PartSearchModel* model)
    : kind_(kPartKind), slot_(PartSlot(name)), previous_(nullptr) {
  if (slot_ >= 0) previous_ = g_partOverrides[slot_].exchange(model, std::memory_order_acq_rel);
}

ScopedModelOverride::ScopedModelOverride(const char* name, const MultiViewModel* model)
    : kind_(kAttributeKind), slot_(AttributeSlot(name)), previous_(nullptr) {
  if (slot_ >= 0) previous_ = g_attributeOverrides[slot_].exchange(model, std::memory_order_acq_rel);
}

ScopedModelOverride::ScopedModelOverride(const char* name, const APSDShapeModel* model)
    : kind_(kShapeKind), slot_(ShapeSlot(name)), previous_(nullptr) {
  if (slot_ >= 0) previous_ = g_shapeOverrides[slot_].exchange(model, std::memory_order_acq_rel);
}

ScopedModelOverride::~ScopedModelOverride() {
  if (slot_ < 0) return;
  switch (kind_) {
    case kTreeKind:
      g_overrides[slot_].store(static_cast<const ClassifierTree*>(previous_), std::memory_order_release);
      break;
    case kPartKind: g_partOverrides[slot_].store(previous_, std::memory_order_release); break;
    case kAttributeKind: g_attributeOverrides[slot_].store(previous_, std::memory_order_release); break;
    // Every kind other than the three above is the shape kind.
    default: g_shapeOverrides[slot_].store(previous_, std::memory_order_release); break;
  }
}
