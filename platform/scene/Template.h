#pragma once
// A named recipe for an object tree. Scene::Instantiate runs it on a fresh root named
// "<name>(Clone)"; lifecycle calls wait until the recipe has set every field.
#include <functional>
#include <string>
#include <utility>

namespace engine {

class GameObject;

class Template {
public:
    using Recipe = std::function<void(GameObject& root)>;
    Template() = default;
    Template(std::string name, Recipe recipe) : name_(std::move(name)), recipe_(std::move(recipe)) {}
    const std::string& name() const { return name_; }
    bool valid() const { return static_cast<bool>(recipe_); }
    void Build(GameObject& root) const {
        if (recipe_) recipe_(root);
    }

private:
    std::string name_;
    Recipe recipe_;
};

} // namespace engine
