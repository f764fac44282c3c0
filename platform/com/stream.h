// ISequentialStream, IStream and STATSTG with their published constants.
#pragma once

#include "platform/com/unknown.h"

// The enums here are unscoped with a DWORD base, so an enumerator passes straight to a DWORD
// parameter such as dwOrigin of Seek without a cast, and the parameter itself keeps a fixed 32-bit
// width.
enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum STGTY : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };
enum STATFLAG : DWORD { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1, STATFLAG_NOOPEN = 2 };
enum STGC : DWORD { STGC_DEFAULT = 0, STGC_OVERWRITE = 1, STGC_ONLYIFCURRENT = 2 };

// Access is a value, not a set of bits: STGM_READ is 0, so masking a mode with it gives 0 whatever
// the mode. Compare the low bits with 0, 1 or 2 instead.
inline constexpr DWORD STGM_READ = 0x00000000;
inline constexpr DWORD STGM_WRITE = 0x00000001;
inline constexpr DWORD STGM_READWRITE = 0x00000002;
// The share modes are also values of one field. STGM_SHARE_DENY_READ (0x30) has the bits of both
// STGM_SHARE_EXCLUSIVE (0x10) and STGM_SHARE_DENY_WRITE (0x20), so mask the whole field and
// compare for equality rather than test single bits.
inline constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
inline constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
inline constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
inline constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
inline constexpr DWORD STGM_CREATE = 0x00001000;
inline constexpr DWORD STGM_DELETEONRELEASE = 0x04000000;

inline constexpr DWORD LOCK_WRITE = 1;
inline constexpr DWORD LOCK_EXCLUSIVE = 2;
inline constexpr DWORD LOCK_ONLYONCE = 4;

struct STATSTG {
    // Whoever receives a filled record frees this with CoTaskMemFree; STATFLAG_NONAME asks Stat to
    // leave the name out.
    LPOLESTR pwcsName;  // CoTaskMemAlloc'ed UTF-8 name, or null
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

struct ISequentialStream : IUnknown {
    using KvBase = IUnknown;
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

protected:
    // Protected and non-virtual: deleting through an interface pointer does not compile, so
    // lifetime goes through Release, and no destructor entry disturbs the published slot order.
    ~ISequentialStream() = default;
};
KV_DECLARE_IID(ISequentialStream, "0c733a30-2a1c-11ce-ade5-00aa0044773d");

struct IStream : ISequentialStream {
    using KvBase = ISequentialStream;
    // The move is signed while the resulting position is unsigned: -4 with STREAM_SEEK_END means
    // four bytes before the end.
    virtual HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER libNewSize) = 0;
    virtual HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) = 0;
    virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
    virtual HRESULT Clone(IStream** ppstm) = 0;

protected:
    ~IStream() = default;
};
KV_DECLARE_IID(IStream, "0000000c-0000-0000-c000-000000000046");

KV_ASSERT_COM_LAYOUT(ISequentialStream);
KV_ASSERT_COM_LAYOUT(IStream);
