#include "host/ResponseJsonMessage.h"

#include "host/base/JsonText.h"
#include "host/base/JsonWrapper.h"

#include <json/value.h>

#include <utility>

namespace OrvalisLibrary {

class ResponseJsonMessage::Impl {
public:
    explicit Impl(const std::string& text) : root_(wrapper_.parse(text)) {}
    virtual ~Impl() = default;

    virtual Json::Value getJson() const { return root_; }
    virtual std::string toString() const { return toCompactJson(root_) + "\n"; }
    virtual std::string getParam(const std::string& key) const { return wrapper_.getString(root_, key); }

private:
    JsonWrapper wrapper_;
    Json::Value root_;
};

ResponseJsonMessage::ResponseJsonMessage(std::string text)
    : CommandMessage(std::move(text)), impl_(std::make_unique<Impl>(heldText()))
{
}

ResponseJsonMessage::~ResponseJsonMessage() = default;

Json::Value ResponseJsonMessage::getJson() const
{
    return impl_->getJson();
}

std::string ResponseJsonMessage::toString() const
{
    return impl_->toString();
}

std::string ResponseJsonMessage::getParam(const std::string& key) const
{
    return impl_->getParam(key);
}

} // namespace OrvalisLibrary
