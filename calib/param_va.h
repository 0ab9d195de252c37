// Parameters of the visual-attention engine and their text file.
//
// ParamVA is one flat record: the debug output base name, then every parameter
// (see param_va_keys.def for the list, order, types and defaults). ParamIO adds the
// three file-name strings and the input format, and reads and writes the record as
// a file of "key = value" lines; ParamMem is a ParamIO holding the built-in defaults.
#pragma once

#include <cstdint>
#include <cstdio>

enum ParamValueType {
  kParamInt = 0,
  kParamFloat = 1,
  kParamString = 2,
  kParamByteFlag = 3,
  kParamFlag = 4,
};

constexpr int kParamStringSize = 256;

class ParamVA {
 public:
  ParamVA();

  // Adjusts the record read from a file (file levels count from 1, the engine's
  // from 0) and validates it: 1 valid, 0 invalid.
  int iPrmCheck();

  char OutputBaseName[kParamStringSize];
#define PARAM_SECTION(header, blank)
#define PARAM_HEADING(text)
#define PARAM_IO(name, type)
#define PARAM_INT(name, unset, def) int32_t name;
#define PARAM_FLOAT(name, unset, def) float name;
#define PARAM_FLAG(name, def) int32_t name;
#define PARAM_STRING(name, def) char name[kParamStringSize];
#include "calib/param_va_keys.def"
};

class ParamIO : public ParamVA {
 public:
  ParamIO();
  virtual ~ParamIO() {}

  // Writes the whole parameter file to `out` (borrowed).
  void vOutputParam(FILE* out);
  void vOutputOneParam(const char* key, int type, void* field);
  // Reads every key from `in` (borrowed; a missing key keeps its value), assembles
  // the output base name and returns iPrmCheck().
  int iInputParam(FILE* in);
  void vInputOneParam(const char* key, int type, void* field);
  // OutputBaseName = OutputDir + "/" + OutputPrefix, each part appended only if it fits.
  void vPrmAssemble();

  char InputFile[kParamStringSize];
  char OutputDir[kParamStringSize];
  char OutputPrefix[kParamStringSize];
  int32_t TestInputImgFormat;
  FILE* pInputStream;
  FILE* pOutputStream;
};

class ParamMem : public ParamIO {
 public:
  ParamMem();
  ~ParamMem() override {}
};
