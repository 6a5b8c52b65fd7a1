#include "platform/physics/PhysicsWorld.h"

#include <box2d/box2d.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base/Log.h"
#include "platform/base/Object.h"
#include "platform/physics/Collider2D.h"
#include "platform/physics/Rigidbody2D.h"
#include "platform/scene/GameObject.h"

namespace engine {

struct PhysicsBody {
    b2Body* body = nullptr;
    Rigidbody2D* rigidbody = nullptr; // null: the own static body of `collider`
    Collider2D* collider = nullptr;
    GameObject* object = nullptr; // whose transform the body follows and writes back to
    size_t index = 0;             // place in the world's list
    // The transform's pose as last pushed in or written back: anything else was moved by code.
    Vector2 placedPos;
    float placedAngle = 0; // degrees
    // The body's pose going into the step, so only bodies the step moved are written back.
    b2Vec2 stepPos{0, 0};
    float stepAngle = 0;
    bool resync = false; // a shape changed in place: its broad-phase bounds need refreshing
};

struct PhysicsShape {
    Collider2D* collider = nullptr;
    size_t index = 0;
    // Set while the fixture exists: the body, and the rigidbody owning it (null: a body of its own).
    b2Fixture* fixture = nullptr;
    PhysicsBody* body = nullptr;
    Rigidbody2D* rigidbody = nullptr;
};

namespace {

constexpr int kVelocityIterations = 8;
constexpr int kPositionIterations = 3;

b2BodyType ToBox2D(Rigidbody2D::BodyType t) {
    switch (t) {
    case Rigidbody2D::BodyType::Kinematic:
        return b2_kinematicBody;
    case Rigidbody2D::BodyType::Static:
        return b2_staticBody;
    case Rigidbody2D::BodyType::Dynamic:
        break;
    }
    return b2_dynamicBody;
}

template <class T> void SwapRemove(std::vector<std::unique_ptr<T>>& v, size_t i) {
    if (i + 1 != v.size()) {
        v[i] = std::move(v.back());
        v[i]->index = i;
    }
    v.pop_back();
}

bool Wanted(const Rigidbody2D& rb) {
    return rb.isActiveAndEnabled() && !rb.destroyed() && !rb.gameObject().destroyed();
}

// Whether a collider may still take part in contacts; checked again before every callback.
bool Present(const Collider2D* c) {
    if (!c || !c->enabled() || !c->isActiveAndEnabled() || c->destroyed()) return false;
    const GameObject& o = c->gameObject();
    return !o.destroyed() && o.activeInHierarchy();
}

Rigidbody2D* NearestRigidbody(const Collider2D& c) {
    return c.attachedRigidbody();
}

bool Near(float a, float b) {
    return std::fabs(a - b) <= 1e-5f * std::max(1.0f, std::fabs(a));
}

// Where the shape sits in its body's frame: the body follows `bodyObject`'s transform.
b2Vec2 ShapeCenter(const Collider2D& c, Vector2 localCenter, const GameObject& bodyObject) {
    const Transform& ct = c.gameObject().transform();
    if (&c.gameObject() == &bodyObject) {
        // Same frame: skip the round trip through world space, whose rounding would look like change.
        Vector3 s = ct.lossyScale();
        return {localCenter.x * s.x, localCenter.y * s.y};
    }
    Vector3 w = ct.TransformPoint(Vector3(localCenter));
    const Transform& bt = bodyObject.transform();
    Vector3 p = bt.position();
    b2Rot q(bt.rotation().ZDegrees() * kDeg2Rad);
    return b2MulT(q, b2Vec2(w.x - p.x, w.y - p.y));
}

float UsableRadius(float r) {
    return std::isfinite(r) && r >= 0 ? r : 0;
}

void WarnRadius(const Collider2D& c, float r) {
    if (UsableRadius(r) != r)
        Log::Warning("Collider on " + c.gameObject().name() + " has radius " + std::to_string(r) +
                     "; using 0.");
}

} // namespace

struct PhysicsWorld::Impl : b2ContactListener {
    struct Contact {
        Weak<Collider2D> a, b;
    };

    b2World world{b2Vec2(0.0f, -9.81f)};
    std::vector<std::unique_ptr<PhysicsBody>> bodies;
    std::vector<std::unique_ptr<PhysicsShape>> shapes;
    std::vector<Contact> contacts;   // collected during the step
    std::vector<Contact> delivering; // being handed out; kept to reuse its storage
    bool resolveAll = false;         // the set of rigidbodies changed: colliders look for theirs again
    bool inDelivery = false;

    Impl() {
        world.SetContactListener(this);
        // A trigger moved onto a resting body must still meet it, so nothing is left asleep.
        world.SetAllowSleeping(false);
        contacts.reserve(64);
        delivering.reserve(64);
    }

    // Inside the step the world is locked: only note the pair, deliver afterwards.
    void BeginContact(b2Contact* contact) override {
        b2Fixture* fa = contact->GetFixtureA();
        b2Fixture* fb = contact->GetFixtureB();
        if (!fa->IsSensor() && !fb->IsSensor()) return;
        auto* a = reinterpret_cast<Collider2D*>(fa->GetUserData().pointer);
        auto* b = reinterpret_cast<Collider2D*>(fb->GetUserData().pointer);
        if (a && b) contacts.push_back({Weak<Collider2D>(a), Weak<Collider2D>(b)});
    }
};

PhysicsWorld::PhysicsWorld() : impl_(std::make_unique<Impl>()) {}

PhysicsWorld::~PhysicsWorld() {
    // Components that outlive the world must not call back into it.
    for (auto& b : impl_->bodies)
        if (Rigidbody2D* rb = b->rigidbody) {
            b2Vec2 v = b->body->GetLinearVelocity();
            rb->velocity_ = {v.x, v.y};
            rb->body_ = nullptr;
            rb->world_ = nullptr;
        }
    for (auto& s : impl_->shapes) {
        s->collider->shape_ = nullptr;
        s->collider->world_ = nullptr;
    }
}

Vector2 PhysicsWorld::gravity() const {
    b2Vec2 g = impl_->world.GetGravity();
    return {g.x, g.y};
}

void PhysicsWorld::SetGravity(Vector2 g) {
    impl_->world.SetGravity({g.x, g.y});
}

size_t PhysicsWorld::bodyCount() const {
    return impl_->bodies.size();
}

// ---- bodies ----

PhysicsBody& PhysicsWorld::NewBody(GameObject& follows, Rigidbody2D* rb, Collider2D* own) {
    if (impl_->world.IsLocked()) throw std::logic_error("physics bodies cannot be added during the step");
    const Transform& t = follows.transform();
    Vector3 p = t.position();
    float angle = t.rotation().ZDegrees();
    b2BodyDef def;
    def.position.Set(p.x, p.y);
    def.angle = angle * kDeg2Rad;
    if (rb) {
        def.type = ToBox2D(rb->type_);
        def.linearVelocity.Set(rb->velocity_.x, rb->velocity_.y);
        def.gravityScale = rb->gravityScale;
        def.fixedRotation = rb->freezeRotation;
        def.enabled = Wanted(*rb);
    } else {
        def.type = b2_staticBody;
    }
    auto rec = std::make_unique<PhysicsBody>();
    rec->body = impl_->world.CreateBody(&def);
    rec->rigidbody = rb;
    rec->collider = own;
    rec->object = &follows;
    rec->index = impl_->bodies.size();
    rec->placedPos = {p.x, p.y};
    rec->placedAngle = angle;
    impl_->bodies.push_back(std::move(rec));
    return *impl_->bodies.back();
}

void PhysicsWorld::DropBody(PhysicsBody& b) {
    impl_->world.DestroyBody(b.body); // takes its fixtures along
    SwapRemove(impl_->bodies, b.index);
}

void PhysicsWorld::AddBody(Rigidbody2D& rb) {
    if (rb.body_) {
        RefreshBody(rb);
        return;
    }
    PhysicsBody& b = NewBody(rb.gameObject(), &rb, nullptr);
    rb.world_ = this;
    rb.body_ = &b;
    impl_->resolveAll = true;
}

void PhysicsWorld::RemoveBody(Rigidbody2D& rb) {
    PhysicsBody* b = rb.body_;
    if (!b) return;
    b2Vec2 v = b->body->GetLinearVelocity();
    rb.velocity_ = {v.x, v.y};
    for (auto& s : impl_->shapes)
        if (s->body == b) { // the body takes the fixture with it; the collider finds a new home next step
            s->fixture = nullptr;
            s->body = nullptr;
            s->rigidbody = nullptr;
        }
    DropBody(*b);
    rb.body_ = nullptr;
    rb.world_ = nullptr;
    impl_->resolveAll = true;
}

void PhysicsWorld::RefreshBody(Rigidbody2D& rb) {
    if (!rb.body_) return;
    b2Body* body = rb.body_->body;
    bool want = Wanted(rb);
    if (body->IsEnabled() != want) body->SetEnabled(want);
}

Vector2 PhysicsWorld::BodyVelocity(const Rigidbody2D& rb) const {
    b2Vec2 v = rb.body_->body->GetLinearVelocity();
    return {v.x, v.y};
}

void PhysicsWorld::SetBodyVelocity(Rigidbody2D& rb, Vector2 v) {
    rb.body_->body->SetLinearVelocity({v.x, v.y});
}

void PhysicsWorld::ApplyBodyType(Rigidbody2D& rb) {
    b2Body* body = rb.body_->body;
    // A moving body keeps its motion; one leaving static takes up the velocity last asked for.
    const bool wasStatic = body->GetType() == b2_staticBody;
    b2Vec2 v = wasStatic ? b2Vec2(rb.velocity_.x, rb.velocity_.y) : body->GetLinearVelocity();
    body->SetType(ToBox2D(rb.type_));
    if (rb.type_ != Rigidbody2D::BodyType::Static) body->SetLinearVelocity(v);
}

// ---- shapes ----

void PhysicsWorld::AddShape(Collider2D& c) {
    auto rec = std::make_unique<PhysicsShape>();
    rec->collider = &c;
    rec->index = impl_->shapes.size();
    c.world_ = this;
    c.shape_ = rec.get();
    impl_->shapes.push_back(std::move(rec));
}

void PhysicsWorld::RemoveShape(Collider2D& c) {
    PhysicsShape* s = c.shape_;
    if (!s) return;
    DetachShape(*s);
    SwapRemove(impl_->shapes, s->index);
    c.shape_ = nullptr;
    c.world_ = nullptr;
}

void PhysicsWorld::AttachShape(PhysicsShape& s) {
    Collider2D& c = *s.collider;
    PhysicsBody* b;
    if (Rigidbody2D* rb = NearestRigidbody(c)) {
        if (!rb->body_) AddBody(*rb); // from now on its removal lets this shape know
        b = rb->body_;
    } else {
        b = &NewBody(c.gameObject(), nullptr, &c);
    }
    Collider2D::Outline o = c.outline();
    b2CircleShape circle;
    circle.m_p = ShapeCenter(c, o.center, *b->object);
    circle.m_radius = UsableRadius(o.radius);
    WarnRadius(c, o.radius);
    b2FixtureDef def;
    def.shape = &circle;
    def.isSensor = c.isTrigger;
    def.density = 1;
    def.userData.pointer = reinterpret_cast<uintptr_t>(&c);
    s.fixture = b->body->CreateFixture(&def);
    s.body = b;
    s.rigidbody = b->rigidbody;
}

void PhysicsWorld::DetachShape(PhysicsShape& s) {
    if (!s.fixture) return;
    if (!s.body->rigidbody)
        DropBody(*s.body);
    else
        s.body->body->DestroyFixture(s.fixture);
    s.fixture = nullptr;
    s.body = nullptr;
    s.rigidbody = nullptr;
}

void PhysicsWorld::UpdateShape(PhysicsShape& s) {
    Collider2D& c = *s.collider;
    if (s.fixture->IsSensor() != c.isTrigger) s.fixture->SetSensor(c.isTrigger);
    // Edited in place rather than rebuilt, so a pulsing or growing trigger keeps its ongoing
    // contacts instead of beginning them again.
    Collider2D::Outline o = c.outline();
    auto* circle = static_cast<b2CircleShape*>(s.fixture->GetShape());
    b2Vec2 center = ShapeCenter(c, o.center, *s.body->object);
    float radius = UsableRadius(o.radius);
    if (Near(circle->m_p.x, center.x) && Near(circle->m_p.y, center.y) && Near(circle->m_radius, radius))
        return;
    WarnRadius(c, o.radius);
    circle->m_p = center;
    circle->m_radius = radius;
    if (s.body->body->GetType() == b2_dynamicBody) s.body->body->ResetMassData();
    s.body->resync = true;
}

// ---- the step ----

void PhysicsWorld::SyncShapes() {
    auto& shapes = impl_->shapes;
    if (impl_->resolveAll) {
        for (auto& s : shapes)
            if (s->fixture && NearestRigidbody(*s->collider) != s->rigidbody) DetachShape(*s);
    }
    for (auto& s : shapes) {
        const Collider2D& c = *s->collider;
        if (c.destroyed() || c.gameObject().destroyed()) // removal is pending: it is gone already
            DetachShape(*s);
        else if (!s->fixture)
            AttachShape(*s);
        else
            UpdateShape(*s);
    }
    // Attaching may have added rigidbodies, but every collider was resolved against all of them.
    impl_->resolveAll = false;
}

void PhysicsWorld::SyncBodies() {
    for (auto& rec : impl_->bodies) {
        PhysicsBody& b = *rec;
        b2Body* body = b.body;
        if (Rigidbody2D* rb = b.rigidbody) {
            bool want = Wanted(*rb);
            if (body->IsEnabled() != want) body->SetEnabled(want);
            if (!want) continue;
            if (body->GetGravityScale() != rb->gravityScale) body->SetGravityScale(rb->gravityScale);
            if (body->IsFixedRotation() != rb->freezeRotation) body->SetFixedRotation(rb->freezeRotation);
            // Without shapes a dynamic body has no mass, and a massless body ignores gravity.
            if (body->GetType() == b2_dynamicBody && body->GetMass() == 0) {
                b2MassData unit{1, {0, 0}, 0};
                body->SetMassData(&unit);
            }
        }
        // Static and kinematic bodies follow their transform; a dynamic one moved by code jumps there.
        const Transform& t = b.object->transform();
        Vector3 p = t.position();
        float angle = t.rotation().ZDegrees();
        if (b.resync || p.x != b.placedPos.x || p.y != b.placedPos.y || angle != b.placedAngle) {
            body->SetTransform({p.x, p.y}, angle * kDeg2Rad);
            b.placedPos = {p.x, p.y};
            b.placedAngle = angle;
            b.resync = false;
        }
        b.stepPos = body->GetPosition();
        b.stepAngle = body->GetAngle();
    }
}

void PhysicsWorld::WriteBack() {
    for (auto& rec : impl_->bodies) {
        PhysicsBody& b = *rec;
        b2Body* body = b.body;
        if (!b.rigidbody || body->GetType() == b2_staticBody || !body->IsEnabled()) continue;
        b2Vec2 p = body->GetPosition();
        float angle = body->GetAngle();
        bool moved = p != b.stepPos, turned = angle != b.stepAngle;
        if (!moved && !turned) continue;
        Transform& t = b.object->transform();
        if (moved) t.SetPosition({p.x, p.y, t.position().z});
        if (turned) t.SetRotation(Quaternion::AngleAxisZ(angle * kRad2Deg));
        // Read back what the transform holds, so the next step does not mistake rounding for a move.
        Vector3 np = t.position();
        b.placedPos = {np.x, np.y};
        b.placedAngle = t.rotation().ZDegrees();
    }
}

void PhysicsWorld::Step(float dt) {
    SyncShapes();
    SyncBodies();
    if (dt > 0) {
        impl_->world.Step(dt, kVelocityIterations, kPositionIterations);
        // The step judges contacts before it moves anything; an empty step judges them again at the
        // new poses, so a contact arrives while the two overlap rather than one step late.
        impl_->world.Step(0, kVelocityIterations, kPositionIterations);
    }
    WriteBack();
}

// ---- contacts ----

namespace {
void DeliverTo(const Weak<Collider2D>& self, const Weak<Collider2D>& other) {
    if (!Present(self.get()) || !Present(other.get())) return;
    const auto& comps = self.get()->gameObject().components();
    // Components added by a callback wait for the next contact.
    const size_t n = comps.size();
    for (size_t i = 0; i < n && i < comps.size(); ++i) {
        Collider2D* me = self.get();
        Collider2D* them = other.get();
        if (!Present(me) || !Present(them)) return;
        Component* c = comps[i].get();
        if (!c->isActiveAndEnabled() || c->destroyed()) continue;
        try {
            c->OnTriggerEnter2D(*them);
        } catch (const std::exception& ex) {
            Log::ReportError("OnTriggerEnter2D", ex.what());
        } catch (...) {
            Log::ReportError("OnTriggerEnter2D", "unknown exception");
        }
    }
}
} // namespace

void PhysicsWorld::DeliverContacts() {
    Impl& im = *impl_;
    if (im.inDelivery) return; // a callback asked for delivery: the outer loop is doing it
    im.inDelivery = true;
    im.delivering.swap(im.contacts);
    for (const auto& k : im.delivering) {
        DeliverTo(k.a, k.b);
        DeliverTo(k.b, k.a);
    }
    im.delivering.clear();
    im.inDelivery = false;
}

} // namespace engine
