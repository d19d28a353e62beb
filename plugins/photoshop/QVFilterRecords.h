#pragma once
// A filter plug-in as a host calls it: the entry point `PluginMain`, the records the host hands
// it and the callbacks inside them. This is our own declaration of the protocol, for 64-bit
// Linux hosts; it carries what this plug-in uses and nothing of any vendor's headers. A host
// builds against this file. The layouts are fixed by the asserts at the end: a change to a
// record is a change to the protocol.
//
// Calling sequence of one run: Prepare, Start, Continue (until the plug-in asks for no more
// data), Finish; Parameters before them when the user is asked for settings; About at any time.
// Every call comes on the host's main thread.

#include <cstddef>
#include <cstdint>

extern "C" {

typedef int16_t QVFilterError;
typedef int32_t QVFixed;     // 16.16 fixed point
typedef uint32_t QVFourCC;   // four characters, first in the highest byte: 'qvpr'
typedef struct QVHandleStorage* QVHandle;  // a block of memory the host owns and may move
typedef struct QVReadDescriptorState* QVReadDescriptor;
typedef struct QVWriteDescriptorState* QVWriteDescriptor;

enum : int16_t {
    kQVFilterSelectorAbout = 0,
    kQVFilterSelectorParameters = 1,
    kQVFilterSelectorPrepare = 2,
    kQVFilterSelectorStart = 3,
    kQVFilterSelectorContinue = 4,
    kQVFilterSelectorFinish = 5,
};

// Results the plug-in writes to the host's result; any other negative value is an error the
// host's advanceState returned, passed on unchanged.
enum : int16_t {
    kQVNoError = 0,
    kQVOutOfMemory = -108,            // a handle could not be made or locked
    kQVUserCancelled = -128,          // cancelled, or the application gave no changed picture
    kQVFilterBadParameters = -30100,  // a handle is missing, or the host gives no tile size
    kQVFilterUnsupportedDocument = -31001,  // not an 8 or 16-bit RGB document (said to the user)
    kQVFilterResultUnreadable = -31002,     // the application's result could not be taken back
};

// Image modes this plug-in knows; others are refused at Start.
enum : int16_t {
    kQVImageModeRGB = 3,     // 8 bits per sample
    kQVImageModeRGB48 = 9,   // 16 bits per sample (0 ... 32768)
    kQVImageModeRGB96 = 10,  // 32-bit float samples
};

enum : int16_t { kQVPlayDialogDontDisplay = 0, kQVPlayDialogDisplay = 1, kQVPlayDialogSilent = 2 };
enum : int16_t { kQVRecordDialogOptional = 0, kQVRecordDialogRequired = 1, kQVRecordDialogNone = 2 };

typedef struct QVRect16 {
    int16_t top, left, bottom, right;
} QVRect16;
typedef struct QVRect32 {
    int32_t top, left, bottom, right;
} QVRect32;
typedef struct QVPoint16 {
    int16_t v, h;
} QVPoint16;
typedef struct QVPoint32 {
    int32_t v, h;
} QVPoint32;

typedef struct QVHandleProcs {
    int16_t handleProcsVersion;
    int16_t numHandleProcs;
    QVHandle (*newProc)(int32_t size);             // null when out of memory
    void (*disposeProc)(QVHandle handle);
    int32_t (*getSizeProc)(QVHandle handle);
    char* (*lockProc)(QVHandle handle, uint8_t moveHigh);  // null when it cannot be locked
    void (*unlockProc)(QVHandle handle);
} QVHandleProcs;

// A property of the host: a simple one (a number) or a complex one (a new handle the caller
// disposes of). Keys read here, signature '8BIM': 'plip' (an action is being played), 'titl'
// (the document's title, Mac OS Roman text).
typedef struct QVPropertyProcs {
    int16_t propertyProcsVersion;
    int16_t numPropertyProcs;
    QVFilterError (*getPropertyProc)(QVFourCC signature, QVFourCC key, int32_t index, intptr_t* simpleProperty,
                                     QVHandle* complexProperty);
} QVPropertyProcs;

typedef struct QVReadDescriptorProcs {
    int16_t readDescriptorProcsVersion;
    int16_t numReadDescriptorProcs;
    // `keys` ends with 0. Null when the descriptor cannot be read.
    QVReadDescriptor (*openReadDescriptorProc)(QVHandle descriptor, const QVFourCC* keys);
    QVFilterError (*closeReadDescriptorProc)(QVReadDescriptor reader);
    // The next key and its type; false when there is none.
    uint8_t (*getKeyProc)(QVReadDescriptor reader, QVFourCC* key, QVFourCC* type, int32_t* flags);
    // The current key's value as a new handle the caller disposes of.
    QVFilterError (*getAliasProc)(QVReadDescriptor reader, QVHandle* value);
} QVReadDescriptorProcs;

typedef struct QVWriteDescriptorProcs {
    int16_t writeDescriptorProcsVersion;
    int16_t numWriteDescriptorProcs;
    QVWriteDescriptor (*openWriteDescriptorProc)(void);
    // The recorded descriptor as a new handle, which the host then owns.
    QVFilterError (*closeWriteDescriptorProc)(QVWriteDescriptor writer, QVHandle* descriptor);
    // Records a copy of the handle's bytes under the key.
    QVFilterError (*putAliasProc)(QVWriteDescriptor writer, QVFourCC key, QVHandle value);
} QVWriteDescriptorProcs;

// Recording and playback of actions.
typedef struct QVDescriptorParameters {
    int16_t descriptorParametersVersion;
    int16_t playInfo;    // kQVPlayDialog...
    int16_t recordInfo;  // kQVRecordDialog...
    QVHandle descriptor;  // what was recorded, or null; the plug-in may replace it
    QVWriteDescriptorProcs* writeDescriptorProcs;
    QVReadDescriptorProcs* readDescriptorProcs;
} QVDescriptorParameters;

// The host's colour conversions: `colorComponents` from `sourceSpace` into `resultSpace`.
enum : int16_t { kQVColorServicesConvertColor = 2 };
enum : int16_t { kQVColorSpaceChosenSpace = -1, kQVColorSpaceRGB = 0 };
typedef struct QVColorServicesInfo {
    int32_t infoSize;
    int16_t selector;
    int16_t sourceSpace;
    int16_t resultSpace;
    int16_t colorComponents[4];
} QVColorServicesInfo;

// Offered by hosts whose documents may exceed 32767 pixels a side: the rectangles are then
// read and set here (after the plug-in sets PluginUsing32BitCoordinates).
typedef struct QVBigDocument {
    int32_t PluginUsing32BitCoordinates;
    QVPoint32 imageSize32;
    QVRect32 filterRect32;
    QVRect32 inRect32;
    QVRect32 outRect32;
    QVRect32 maskRect32;
    QVPoint32 wholeSize32;
} QVBigDocument;

typedef struct QVFilterRecord {
    int32_t serialNumber;
    uint8_t (*abortProc)(void);                         // true when the user asks to stop
    void (*progressProc)(int32_t done, int32_t total);  // shows progress
    QVHandle parameters;                                // the plug-in's parameters record

    QVPoint16 imageSize;
    int16_t planes;        // samples per pixel of the document
    QVRect16 filterRect;   // the area to filter (the selection's bounds)
    uint8_t backColor[4];  // the background colour in the document's mode
    uint8_t foreColor[4];
    int32_t maxSpace;      // the memory the host may give the plug-in's buffers
    int32_t bufferSpace;   // the memory the plug-in keeps itself

    // The plug-in asks for data by setting these and calling advanceState; the host answers
    // with pointers to the pixels (one plane at a time here).
    QVRect16 inRect;
    int16_t inLoPlane, inHiPlane;
    QVRect16 outRect;
    int16_t outLoPlane, outHiPlane;
    void* inData;
    int32_t inRowBytes;
    void* outData;
    int32_t outRowBytes;

    uint8_t isFloating;
    uint8_t haveMask;  // a selection mask comes with the data
    uint8_t autoMask;
    QVRect16 maskRect;
    void* maskData;    // one byte a pixel, 0 outside the selection
    int32_t maskRowBytes;

    QVFixed imageHRes, imageVRes;  // pixels per inch
    int16_t imageMode;             // kQVImageMode...
    QVFixed inputRate, maskRate;   // 1.0: no scaling
    QVFilterError (*advanceState)(void);
    QVHandleProcs* handleProcs;
    QVPropertyProcs* propertyProcs;
    QVDescriptorParameters* descriptorParameters;
    QVFilterError (*colorServices)(QVColorServicesInfo* info);
    int16_t depth;  // bits per sample: 8, 16 or 32
    int32_t outTileHeight, outTileWidth;
    uint8_t canUseICCProfiles;
    void* iCCprofileData;  // the document's profile, or null
    int32_t iCCprofileSize;
    QVBigDocument* bigDocumentData;  // null when the host offers none
    void* sSPBasic;                  // the host's suite access, kept as given
} QVFilterRecord;

typedef struct QVAboutRecord {
    void* platformData;
    void* sSPBasic;
    void* plugInRef;
} QVAboutRecord;

// The plug-in's own records, kept by the host between calls (in `parameters` and in the data
// slot). Only `presetPath` carries anything from Start to Finish.
typedef struct QVFilterParameters {
    int16_t amount;
    int16_t colorIndex;
    uint8_t ignoreMask;  // non-zero: the result is written over the whole area, mask or not
    uint8_t pad;
} QVFilterParameters;

typedef struct QVFilterData {
    uint8_t fillColor[4];
    uint8_t colors[4][4];
    uint8_t askForParameters;
    int32_t bufferID;
    void* buffer;
    int32_t proxyRect[4];
    float proxyScale;
    int32_t proxyBufferID;
    void* proxyBuffer;
    int32_t proxyWidth, proxyHeight, proxyPlaneSize;
    char presetPath[256];  // NUL-terminated UTF-8
} QVFilterData;

// selector, the record (a QVFilterRecord, or a QVAboutRecord for About), the data slot, the
// result.
typedef void (*QVPluginMainProc)(int16_t selector, void* record, intptr_t* data, int16_t* result);

}  // extern "C"

static_assert(sizeof(void*) == 8, "the records are declared for 64-bit hosts");
static_assert(sizeof(QVFilterParameters) == 6 && alignof(QVFilterParameters) == 2);
static_assert(sizeof(QVFilterData) == 344 && offsetof(QVFilterData, presetPath) == 84);
static_assert(sizeof(QVDescriptorParameters) == 32);
static_assert(sizeof(QVBigDocument) == 84);
static_assert(sizeof(QVFilterRecord) == 248 && offsetof(QVFilterRecord, advanceState) == 160);
static_assert(sizeof(QVAboutRecord) == 24);
