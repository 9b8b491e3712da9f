// File helpers shared by the codecs (internal, header-only): the error code of a
// failed open, the operating system's reason for it in words, reading a whole file
// into memory, and writing an encoded file atomically.
//
// The error codes are those the codecs have always returned; the reason, when the
// caller asks for it, travels beside the code: "no such file", "is a folder",
// "permission denied", "read-only file system", "disk full".
#pragma once

#include "image/ImageError.h"
#include "platform/File.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// The reason behind a failed open, read or write, lower case, from the errno the
// platform layer kept (CFileException::m_lOsError) and its cause. A missing folder on
// the way and a missing file are told apart by the cause (badPath), since both are
// ENOENT.
inline std::string FileErrorText(int cause, long osError)
{
    switch (osError) {
    case ENOENT: return cause == CFileException::badPath ? "no such folder" : "no such file";
    case ENOTDIR: return "no such folder (a part of the path is a file)";
    case EISDIR: return "is a folder";
    case EACCES:
    case EPERM: return "permission denied";
    case EROFS: return "read-only file system";
    case ENOSPC: return "disk full";
    case EDQUOT: return "disk quota exceeded";
    case EFBIG: return "file too large for this file system or limit";
    case ENAMETOOLONG: return "file name too long";
    case EMFILE:
    case ENFILE: return "too many open files";
    case EIO: return "input/output error";
    case EINVAL: return "not a regular file"; // what the platform layer sets for FIFOs and devices
    default: break;
    }
    if (osError > 0) {
        std::string text = std::strerror(static_cast<int>(osError));
        if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
            text[0] = static_cast<char>(text[0] - 'A' + 'a');
        return text;
    }
    switch (cause) {
    case CFileException::fileNotFound: return "no such file";
    case CFileException::badPath: return "no such folder";
    case CFileException::accessDenied: return "permission denied";
    case CFileException::diskFull: return "disk full";
    default: return "input/output error";
    }
}

inline std::string FileErrorText(CFileException const& e)
{
    return FileErrorText(e.m_cause, e.m_lOsError);
}

// A missing file and a missing folder have codes of their own; every other failed
// open is IOERR_OPEN_FAILED.
inline CImageError::IOError OpenErrorFromCause(int cause)
{
    switch (cause) {
    case CFileException::fileNotFound: return CImageError::IOERR_NOT_FOUND;
    case CFileException::badPath: return CImageError::IOERR_BAD_PATH;
    default: return CImageError::IOERR_OPEN_FAILED;
    }
}

// Reads the whole file (at most maxBytes, else IOERR_BAD_FORMAT). A read failure is
// IOERR_NO_MEMORY, as the BMP reader reports any platform exception while reading.
// reason, when given, receives the cause on failure ("no such file", "is a folder",
// "the file is larger than 1024 MiB").
inline bool ReadWholeFile(CString const& path, std::vector<unsigned char>& bytes, unsigned long long maxBytes,
                          CImageError::IOError& error, std::string* reason = nullptr)
{
    CFile file;
    CFileException cause;
    if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone, &cause)) {
        error = OpenErrorFromCause(cause.m_cause);
        if (reason)
            *reason = FileErrorText(cause);
        return false;
    }
    try {
        const ULONGLONG length = file.GetLength();
        if (length > maxBytes) {
            error = CImageError::IOERR_BAD_FORMAT;
            if (reason)
                *reason = "the file is larger than " + std::to_string(maxBytes >> 20) + " MiB";
            return false;
        }
        bytes.resize(static_cast<size_t>(length));
        size_t done = 0;
        while (done < bytes.size()) {
            const UINT n =
                file.Read(bytes.data() + done, static_cast<UINT>(std::min<size_t>(bytes.size() - done, 1u << 30)));
            if (n == 0) {
                error = CImageError::IOERR_BAD_FORMAT;
                if (reason)
                    *reason = "the file became shorter while it was read";
                return false;
            }
            done += n;
        }
    } catch (CFileException const& e) {
        error = CImageError::IOERR_NO_MEMORY;
        if (reason)
            *reason = FileErrorText(e);
        return false;
    } catch (std::bad_alloc const&) {
        error = CImageError::IOERR_NO_MEMORY;
        if (reason)
            *reason = "out of memory";
        return false;
    }
    return true;
}

// No room left (a full disk, a quota, the process's file size limit: diskFull) is
// IOERR_NO_MEMORY, as the BMP writer reports it; every other failure to create or
// write the file is IOERR_CREATE_FAILED.
inline CImageError::IOError WriteErrorFromCause(int cause)
{
    return cause == CFileException::diskFull ? CImageError::IOERR_NO_MEMORY : CImageError::IOERR_CREATE_FAILED;
}

// Writes size bytes as the file path through a temporary file put in place by the
// commit, so a failure leaves an existing file unchanged and nothing new behind.
// Nothing escapes: every failure (open, write, flush, rename, memory) is false with
// the error code, the temporary gone, and reason (when given) the cause in words.
inline bool WriteWholeFile(CString const& path, const unsigned char* data, size_t size, CImageError::IOError& error,
                           std::string* reason = nullptr)
{
    CAtomicFile file;
    CFileException cause;
    if (!file.Create(path, &cause)) {
        error = WriteErrorFromCause(cause.m_cause);
        if (reason)
            *reason = FileErrorText(cause);
        return false;
    }
    try {
        size_t done = 0;
        while (done < size) {
            const size_t n = std::min<size_t>(size - done, 1u << 30);
            file.Write(data + done, static_cast<UINT>(n));
            done += n;
        }
        file.Commit();
    } catch (CFileException const& ex) {
        file.Discard();
        error = WriteErrorFromCause(ex.m_cause);
        if (reason)
            *reason = FileErrorText(ex);
        return false;
    } catch (std::bad_alloc const&) {
        file.Discard();
        error = CImageError::IOERR_NO_MEMORY;
        if (reason)
            *reason = "out of memory";
        return false;
    }
    error = CImageError::IOERR_NONE;
    return true;
}
