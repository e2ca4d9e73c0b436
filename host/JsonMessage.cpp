#include "host/JsonMessage.h"

#include "host/base/JsonText.h"
#include "host/base/JsonWrapper.h"

#include <json/value.h>

#include <utility>

namespace OrvalisLibrary {

class JsonMessage::Impl {
public:
    explicit Impl(const std::string& text) : root_(wrapper_.parse(text)) {}
    virtual ~Impl() = default;

    virtual Json::Value getJson() const { return root_; }
    virtual std::string toString() const { return toCompactJson(root_) + "\n"; }
    virtual std::string getParam(const std::string& key) const
    {
        try {
            return wrapper_.getString(root_, key);
        } catch (const Json::Exception&) {
            // An array or object member: its compact text.
            return toCompactJson(wrapper_.getValue(root_, key)) + "\n";
        }
    }

private:
    JsonWrapper wrapper_;
    Json::Value root_;
};

JsonMessage::JsonMessage(std::string text)
    : CommandMessage(std::move(text)), impl_(std::make_unique<Impl>(heldText()))
{
}

JsonMessage::~JsonMessage() = default;

void JsonMessage::setImpl(std::unique_ptr<Impl> impl)
{
    impl_ = std::move(impl);
}

Json::Value JsonMessage::getJson() const
{
    return impl_->getJson();
}

std::string JsonMessage::toString() const
{
    return impl_->toString();
}

std::string JsonMessage::getParam(const std::string& key) const
{
    return impl_->getParam(key);
}

} // namespace OrvalisLibrary
