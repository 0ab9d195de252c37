// The three sections of a GLMT blob (face, Pm chunks, composition areas), each
// sized, written, read, released and printed on its own. GlmtSerializeMeta and
// GlmtParseMeta place them one after another; the section readers are bounded by
// the size they are given and report the bytes they consumed.
#pragma once

#include <cstdint>

#include "photometa/glmt_meta.h"

// Face section: subject, n, n score pairs, KFM block (0x103, "MM").
// 8 + 8 x regionCount + the KFM block's size, or 0 when the block cannot be sized.
uint32_t GlmtKFaceGetSerializedSize(const _FaceMeta& faceMeta);
GlmtResult GlmtKFaceSerialize(const _FaceMeta& faceMeta, KFace_ClusterSubject subject,
                              const _GlmtKFaceMetaArray& faceScores, uint8_t* buf, uint32_t size, uint32_t& written);
GlmtResult GlmtKFaceParse(const uint8_t* buf, uint32_t size, _FaceMeta& faceMeta, KFace_ClusterSubject& subject,
                          _GlmtKFaceMetaArray& faceScores, uint32_t& read);
GlmtResult GlmtKFaceDisposeMeta(_FaceMeta& faceMeta, _GlmtKFaceMetaArray& faceScores);
GlmtResult GlmtKFaceDump(const _FaceMeta& faceMeta, KFace_ClusterSubject subject,
                         const _GlmtKFaceMetaArray& faceScores);

// Pm section: SIML, REPM and CLBL chunks. 0 when a chunk cannot be sized.
uint32_t GlmtPmLibGetSerializedSize(const _PmMetaSimilarity& similarity, const _PmMetaRepresentative& representative,
                                    const _PmMetaColorLabel& colorLabel);
GlmtResult GlmtPmLibSerialize(const _PmEngineVersion& simlEngine, const _PmMetaVersion& simlMetaVersion,
                              const _PmMetaSimilarity& similarity, const _PmEngineVersion& repmEngine,
                              const _PmMetaVersion& repmMetaVersion, const _PmMetaRepresentative& representative,
                              const _PmEngineVersion& clblEngine, const _PmMetaVersion& clblMetaVersion,
                              const _PmMetaColorLabel& colorLabel, uint8_t* buf, uint32_t size, uint32_t& written);
GlmtResult GlmtPmLibParse(const uint8_t* buf, uint32_t size, _PmEngineVersion& simlEngine,
                          _PmMetaVersion& simlMetaVersion, _PmMetaSimilarity& similarity,
                          _PmEngineVersion& repmEngine, _PmMetaVersion& repmMetaVersion,
                          _PmMetaRepresentative& representative, _PmEngineVersion& clblEngine,
                          _PmMetaVersion& clblMetaVersion, _PmMetaColorLabel& colorLabel, uint32_t& read);
GlmtResult GlmtPmlibDisposeMeta(_PmMetaSimilarity& similarity, _PmMetaRepresentative& representative,
                                _PmMetaColorLabel& colorLabel);
GlmtResult GlmtPmLibDump(const _PmMetaSimilarity& similarity, const _PmMetaRepresentative& representative,
                         const _PmMetaColorLabel& colorLabel);

// CA section: 22 + 17 x numAreas bytes (64-bit, for the caller to check).
uint64_t GlmtCALibGetSerializedSize(const _CAAttentionAreaArray& areas);
GlmtResult GlmtCALibSerialize(const _CAAttentionAreaArray& areas, const _CALibVersion& caVersion, uint16_t width,
                              uint16_t height, uint8_t* buf, uint32_t size, uint32_t& written);
GlmtResult GlmtCALibParse(const uint8_t* buf, uint32_t size, _CAAttentionAreaArray& areas, _CALibVersion& caVersion,
                          uint16_t& width, uint16_t& height, uint32_t& read);
GlmtResult GlmtCALibDisposeMeta(_CAAttentionAreaArray& areas);
GlmtResult GlmtCALibDump(const _CAAttentionAreaArray& areas);

// Deep copy of a representative record (fingers, their points, the map): 0, or 4
// with dst's copies released. releaseRepm frees the arrays and nulls the pointers.
int deepCopyRepm(const _PmMetaRepresentative* src, _PmMetaRepresentative* dst);
void releaseRepm(_PmMetaRepresentative* p);
