#pragma once

#include <QMetaType>
#include <QObject>
#include <QSize>
#include <QString>

// What went wrong, as data. The words the user reads are failureText's, in
// one table for every front end; code and tests look at the kind.
struct Failure
{
    Q_GADGET

public:
    enum class Kind {
        None,
        // The address to shorten.
        AddressEmpty,
        // count: its place, from 1, in characters as a person counts them;
        // limit: its code; detail: what precedes it, "…" first when cut
        AddressControl,
        AddressInvisible,   // a line or paragraph separator, or a default-ignorable
        AddressTooLong,     // limit: bytes, percent-encoded; count: its size
        AddressLineTooLong, // limit: bytes; a line longer than any address sent
        AddressNotUtf8,     // detail: the first stray byte, in hex; count: its place, from 1
        AddressNoScheme,    // no http:// or https:// to say which
        AddressLocal,       // a file or folder on this computer, or a file: address
        AddressOtherScheme, // detail: the scheme as written
        // Reaching the service.
        InvalidServiceAddress,
        Network, // detail: the engine's own message, if any
        // The engine's failures: detail, where given, is its own message.
        EngineMissing, // detail: why the library could not be loaded
        EngineFailed,  // detail: the call that failed and its reason
        HostNotFound,
        ConnectFailed, // refused or unreachable
        TlsHandshake,
        CertificateUntrusted,
        CertificateExpired, // or not valid yet
        CertificateWrongHost,
        CertificateRevoked,
        RevocationUnknown, // the revocation check could not be made
        ConnectionLost,    // reset or broken amid the exchange
        NoAnswer,          // closed before any answer
        BadChunk,          // a chunked body that breaks its own framing
        BadCoding,         // detail: transfer codings other than chunked and identity
        TimeLimit,         // limit: seconds
        RequestTooLong,    // limit: bytes
        HeadersTooLarge,   // limit: bytes
        HeadersCutShort,
        NotHttp,
        BadStatusLine,
        BadHeaderLine,  // NUL, no colon or a length no number; detail: the engine's message
        BadLength,      // values that differ, or not plain digits
        DuplicateField, // detail: the name of a field that may come once, sent twice
        MalformedField, // white space before a name's colon, or a folded line
        AnswerCutShort,
        AnswerUnfinished, // limit: seconds; begun within the time limit, never ended
        LengthUnknown,    // over TLS, where a cut could not be told from the end
        UnclearFraming,   // detail: the transfer codings, read two ways
        PartialAnswer,
        BodyTooLarge, // limit: bytes
        Status,       // detail: the status line as received, cleaned
        RedirectTarget,
        RedirectToPlainHttp,
        RedirectWithCredentials,
        // What the services answered.
        NotALink,
        DeceptiveLink, // a link whose text reads as another address
        EmptyAnswer,
        // Where the short link leads, asked of the link itself.
        LinkLeadsElsewhere, // detail: the target as shownAddress shows it; count: its bytes
        LinkLoops,          // a redirect to the short link itself
        LinkNotRedirect,    // detail: the status line of the page it answered
        PictureEmpty,
        PictureNotPng,
        PictureTruncated,
        PictureBadChunkType,
        PictureBadCrc, // detail: the chunk type
        PictureNoHeader,
        PictureZeroSize,
        PictureSecondHeader,
        PictureNoData,
        PictureUnknownCriticalChunk, // detail: the chunk type
        PictureBadData,              // detail: what is wrong, in words
        PictureUndecodable,          // detail: the decoder's message
        PictureTooLarge,             // size; limit: the longest side
        PictureTooManyBytes,         // size; limit: decoded bytes
        PictureNotQrCode,            // detail: what is wrong, in words
        PictureTooWide, // count: the terminal columns the drawing needs; limit: those there are
        // The desktop.
        ClipboardText,
        ClipboardPicture,
        FileWrite,      // path; count: why, a FileProblem; detail: the system's words
        FileNotRegular, // path; count: what is there, a NotRegular
        // The command line's own streams.
        InputRead,   // detail: the system's reason
        OutputWrite, // detail: the system's reason
    };
    Q_ENUM(Kind)

    // What FileNotRegular found where a file was to be written.
    enum class NotRegular { Other, Folder, Pipe, Device, Socket };

    // Why FileWrite could not write a file, as the system said it. The
    // system's own words are shown only for Other and where a detail is named
    // below.
    enum class FileProblem {
        Other,
        FolderMissing,      // ENOENT
        NotAFolder,         // ENOTDIR: a file where a folder should be
        FolderNotEnterable, // EACCES on the way to the folder
        FolderNotWritable,  // EACCES, EPERM in the folder itself
        ReadOnlyFileSystem, // EROFS
        DiskFull,           // ENOSPC
        QuotaExceeded,      // EDQUOT
        FileTooLarge,       // EFBIG: past the file size limit
        NameTooLong,        // ENAMETOOLONG
        TooManyLinks,       // ELOOP: a loop of symbolic links
        InputOutput,        // EIO
        FolderInTheWay,     // EISDIR
        NameTaken,          // EEXIST
        OtherFileSystem,    // EXDEV
        Busy,               // EBUSY: a mount point, say
        ChangedMeanwhile,   // the name was replaced while the file was written
        OwnerNotKept,       // EPERM from fchown: the old owner or group cannot be kept
        AccessNotKept,      // the file's own access list could not be set on the new file
        OtherNames,         // hard links: the file has other names
        PlantedLink,        // another user's link in a shared sticky folder; detail: the link,
                            // where it is not the path itself
        // Linux's own.
        ExtendedAttributesNotKept, // detail: the attribute, where one is at fault, and why
        // Windows' own.
        ReadOnlyFile,      // the file is marked read-only
        AttributesNotKept, // hidden or system could not be set on the new file
        FileInUse,         // a sharing violation: another program holds the file
        StreamName,        // "name:stream" names a data stream inside a file
        InvalidName,       // characters or a form Windows does not take in a name
    };

    // Whose request or answer it was, where a command's step failed;
    // Verification is the short link's own answer.
    enum class Service { None, Shortener, Qr, Verification };

    Kind kind = Kind::None;
    Service service = Service::None;
    QString detail;
    QString path; // the file, for the file kinds
    qint64 limit = 0;
    qint64 count = 0;
    QSize size;

    Failure() = default;
    Failure(Kind k, QString d = {}, qint64 l = 0)
        : kind(k)
        , detail(std::move(d))
        , limit(l)
    {}
    bool isFailure() const { return kind != Kind::None; }

    static Failure fileWrite(QString file, FileProblem problem, QString words = {})
    {
        Failure failure(Kind::FileWrite, std::move(words));
        failure.path = std::move(file);
        failure.count = qint64(problem);
        return failure;
    }
    static Failure notRegular(QString file, NotRegular what)
    {
        Failure failure(Kind::FileNotRegular);
        failure.path = std::move(file);
        failure.count = qint64(what);
        return failure;
    }
};

Q_DECLARE_METATYPE(Failure)

// The message for the user, in Russian, without a final full stop (the error
// box adds one).
QString failureText(const Failure &failure);

// "64 КиБ", "8 МиБ": sizes as the messages give them.
QString sizeText(qint64 bytes);
