#pragma once
// Reading the certificate stores once per request.
namespace kplatform {

// While one is open (they nest), each certificate store is read from its files at its first use and
// that reading is kept for every later enumeration, lookup and chain; a change made by this process
// is seen at the next use, another process's change at the next scope. Without one, each use
// compares the store's files with the last reading.
class StoreRequestScope {
public:
    StoreRequestScope();
    ~StoreRequestScope();
    StoreRequestScope(const StoreRequestScope&) = delete;
    StoreRequestScope& operator=(const StoreRequestScope&) = delete;
};

} // namespace kplatform
