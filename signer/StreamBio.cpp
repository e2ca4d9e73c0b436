#include "signer/StreamBio.h"

#include <cstring>
#include <memory>

namespace kestro {
namespace signer {

namespace {

constexpr int kAdapterBioType = 0x432;

struct StreamRecord {
    std::istream* in = nullptr;
    std::ostream* out = nullptr;
};

struct MethodFree {
    void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
};
using MethodPtr = std::unique_ptr<BIO_METHOD, MethodFree>;

StreamRecord* streamRecord(BIO* bio) { return static_cast<StreamRecord*>(BIO_get_data(bio)); }

int streamWrite(BIO* bio, const char* data, int length) {
    StreamRecord* record = streamRecord(bio);
    if (data == nullptr || record == nullptr || record->out == nullptr || length < 0) {
        return -1;
    }
    record->out->write(data, length);
    return (record->out->fail() || record->out->bad()) ? -1 : length;
}

int streamPuts(BIO* bio, const char* text) {
    if (text == nullptr) {
        return -1;
    }
    return streamWrite(bio, text, static_cast<int>(std::strlen(text)));
}

int streamRead(BIO* bio, char* buffer, int length) {
    StreamRecord* record = streamRecord(bio);
    if (buffer == nullptr || record == nullptr || record->in == nullptr || length < 0) {
        return -1;
    }
    record->in->read(buffer, length);
    return static_cast<int>(record->in->gcount());
}

// Not a line read: reads a block and counts the bytes up to the first zero byte. One byte of the
// buffer is kept for a terminating zero so callers may treat it as a C string.
int streamGets(BIO* bio, char* buffer, int size) {
    StreamRecord* record = streamRecord(bio);
    if (buffer == nullptr || record == nullptr || record->in == nullptr || size <= 0) {
        return -1;
    }
    record->in->read(buffer, size - 1);
    const auto got = static_cast<std::size_t>(record->in->gcount());
    buffer[got] = '\0';
    return static_cast<int>(std::strlen(buffer));
}

long streamCtrl(BIO* bio, int code, long, void* pointer) {
    StreamRecord* record = streamRecord(bio);
    if (record == nullptr) {
        return 0;
    }
    switch (code) {
    case kBioSetInputStream:
        record->in = static_cast<std::istream*>(pointer);
        break;
    case kBioSetOutputStream:
        record->out = static_cast<std::ostream*>(pointer);
        break;
    default:
        return 0;
    }
    BIO_set_init(bio, 1);
    return 1;
}

int streamCreate(BIO* bio) {
    BIO_set_data(bio, new StreamRecord());
    BIO_set_init(bio, 0);
    return 1;
}

int streamDestroy(BIO* bio) {
    if (bio == nullptr) {
        return 0;
    }
    delete streamRecord(bio);
    BIO_set_data(bio, nullptr);
    BIO_set_init(bio, 0);
    return 1;
}

using VectorRecord = std::vector<unsigned char>*;

VectorRecord* vectorRecord(BIO* bio) { return static_cast<VectorRecord*>(BIO_get_data(bio)); }

int vectorWrite(BIO* bio, const char* data, int length) {
    VectorRecord* record = vectorRecord(bio);
    if (data == nullptr || record == nullptr || *record == nullptr || length < 0) {
        return -1;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    (*record)->insert((*record)->end(), bytes, bytes + length);
    return length;
}

int vectorPuts(BIO* bio, const char* text) {
    if (text == nullptr) {
        return -1;
    }
    return vectorWrite(bio, text, static_cast<int>(std::strlen(text)));
}

long vectorCtrl(BIO* bio, int code, long, void* pointer) {
    VectorRecord* record = vectorRecord(bio);
    if (record == nullptr || code != kBioSetVector) {
        return 0;
    }
    *record = static_cast<std::vector<unsigned char>*>(pointer);
    BIO_set_init(bio, 1);
    return 1;
}

int vectorCreate(BIO* bio) {
    BIO_set_data(bio, new VectorRecord(nullptr));
    BIO_set_init(bio, 0);
    return 1;
}

int vectorDestroy(BIO* bio) {
    if (bio == nullptr) {
        return 0;
    }
    delete vectorRecord(bio);
    BIO_set_data(bio, nullptr);
    BIO_set_init(bio, 0);
    return 1;
}

} // namespace

const BIO_METHOD* stdStreamAdapterMethod() {
    static const MethodPtr method = [] {
        MethodPtr m(BIO_meth_new(kAdapterBioType, "std_stream_adapter"));
        if (m) {
            BIO_meth_set_write(m.get(), streamWrite);
            BIO_meth_set_read(m.get(), streamRead);
            BIO_meth_set_puts(m.get(), streamPuts);
            BIO_meth_set_gets(m.get(), streamGets);
            BIO_meth_set_ctrl(m.get(), streamCtrl);
            BIO_meth_set_create(m.get(), streamCreate);
            BIO_meth_set_destroy(m.get(), streamDestroy);
        }
        return m;
    }();
    return method.get();
}

const BIO_METHOD* stdVectorStreamAdapterMethod() {
    static const MethodPtr method = [] {
        MethodPtr m(BIO_meth_new(kAdapterBioType, "std_vector_stream_adapter"));
        if (m) {
            BIO_meth_set_write(m.get(), vectorWrite);
            BIO_meth_set_puts(m.get(), vectorPuts);
            BIO_meth_set_ctrl(m.get(), vectorCtrl);
            BIO_meth_set_create(m.get(), vectorCreate);
            BIO_meth_set_destroy(m.get(), vectorDestroy);
        }
        return m;
    }();
    return method.get();
}

BioPtr makeStreamBio(std::istream* in, std::ostream* out) {
    const BIO_METHOD* method = stdStreamAdapterMethod();
    BioPtr bio(method ? BIO_new(method) : nullptr);
    if (bio) {
        if (in != nullptr) {
            BIO_ctrl(bio.get(), kBioSetInputStream, 0, in);
        }
        if (out != nullptr) {
            BIO_ctrl(bio.get(), kBioSetOutputStream, 0, out);
        }
    }
    return bio;
}

BioPtr makeVectorBio(std::vector<unsigned char>* target) {
    const BIO_METHOD* method = stdVectorStreamAdapterMethod();
    BioPtr bio(method ? BIO_new(method) : nullptr);
    if (bio && target != nullptr) {
        BIO_ctrl(bio.get(), kBioSetVector, 0, target);
    }
    return bio;
}

} // namespace signer
} // namespace kestro
