// Field descriptions of the physics components, so object templates can carry bodies, colliders,
// joints and click shapes. Setters are used where a change must reach Box2D.
#include "platform/engine/reflect.h"
#include "platform/physics/physics2d.h"
#include "platform/physics/pick.h"

namespace platform {

namespace {

// Shared by the hinge, distance and spring joints. T is deduced from the builder and must derive
// from AnchoredJoint2D, because the setters are named through the two base classes. The order of
// these lines does not decide the order of application; the template's own order does.
template <class T>
void AnchoredFields(FieldBuilder<T>& f) {
  f.Property("connectedBody", &Joint2D::setConnectedBody);
  f.Property("enableCollision", &Joint2D::setEnableCollision);
  // Both break limits start at infinity, so a joint holds under load until a template gives a
  // finite value. The world keeps joints with a finite limit in a separate list, which is why the
  // value has to pass through the setter and not be written straight to the member.
  f.Property("breakForce", &Joint2D::setBreakForce);
  f.Property("breakTorque", &Joint2D::setBreakTorque);
  // This flag starts true, and while it is on each build computes the connected anchor from the
  // current poses. A template that needs a fixed connectedAnchor has to end up with the flag off.
  f.Property("autoConfigureConnectedAnchor", &AnchoredJoint2D::setAutoConfigureConnectedAnchor);
  f.Property("anchor", &AnchoredJoint2D::setAnchor);
  f.Property("connectedAnchor", &AnchoredJoint2D::setConnectedAnchor);
}

// Settings common to the four collider types below. A property added here becomes available to all
// of them at once.
template <class T>
void ColliderFields(FieldBuilder<T>& f) {
  f.Property("isTrigger", &Collider2D::setIsTrigger);
  f.Property("offset", &Collider2D::setOffset);
  f.Property("density", &Collider2D::setDensity);
  f.Property("sharedMaterial", &Collider2D::setSharedMaterial);
  f.Property("friction", &Collider2D::setFriction);
  f.Property("bounciness", &Collider2D::setBounciness);
  f.Property("contactResponse", &Collider2D::setContactResponse);
}

}  // namespace

// Enums and records come first, then the components whose properties use them. The strings are the
// names templates refer to, so renaming one breaks the templates that use it, even if the C++ name
// stays.
void RegisterPhysicsTypes() {
  // The name and value pairs are listed by hand: a new enumerator cannot be named in a template
  // until it is added here.
  TypeRegistry::RegisterEnum<RigidbodyType2D>("RigidbodyType2D",
                                              {{"Dynamic", RigidbodyType2D::Dynamic},
                                               {"Kinematic", RigidbodyType2D::Kinematic},
                                               {"Static", RigidbodyType2D::Static}});
  TypeRegistry::RegisterEnum<RigidbodyConstraints2D>(
      "RigidbodyConstraints2D", {{"None", RigidbodyConstraints2D::None},
                                 {"FreezePositionX", RigidbodyConstraints2D::FreezePositionX},
                                 {"FreezePositionY", RigidbodyConstraints2D::FreezePositionY},
                                 {"FreezePosition", RigidbodyConstraints2D::FreezePosition},
                                 {"FreezeRotation", RigidbodyConstraints2D::FreezeRotation},
                                 {"FreezeAll", RigidbodyConstraints2D::FreezeAll}});
  TypeRegistry::RegisterEnum<ClickShape>("ClickShape", {{"Box", ClickShape::Box},
                                                        {"Sphere", ClickShape::Sphere},
                                                        {"Cylinder", ClickShape::Cylinder}});
  TypeRegistry::RegisterRecord<PhysicsMaterial2D>("PhysicsMaterial2D", [](auto& f) {
    f.Field("friction", &PhysicsMaterial2D::friction);
    f.Field("bounciness", &PhysicsMaterial2D::bounciness);
  });
  // Records are plain structs, so their members are written directly. The change reaches a joint
  // when the finished record is handed to a setter: min -30 and max 45 arrive at setLimits as one
  // value, in degrees.
  TypeRegistry::RegisterRecord<JointAngleLimits2D>("JointAngleLimits2D", [](auto& f) {
    f.Field("min", &JointAngleLimits2D::min);
    f.Field("max", &JointAngleLimits2D::max);
  });
  TypeRegistry::RegisterRecord<JointMotor2D>("JointMotor2D", [](auto& f) {
    f.Field("motorSpeed", &JointMotor2D::motorSpeed);
    f.Field("maxMotorTorque", &JointMotor2D::maxMotorTorque);
  });

  TypeRegistry::RegisterComponent<Rigidbody2D>("Rigidbody2D", [](auto& f) {
    f.Property("bodyType", &Rigidbody2D::setBodyType);
    f.Property("mass", &Rigidbody2D::setMass);
    f.Property("gravityScale", &Rigidbody2D::setGravityScale);
    f.Property("drag", &Rigidbody2D::setDrag);
    f.Property("angularDrag", &Rigidbody2D::setAngularDrag);
    f.Property("constraints", &Rigidbody2D::setConstraints);
    f.Property("simulated", &Rigidbody2D::setSimulated);
    f.Property("useFullKinematicContacts", &Rigidbody2D::setUseFullKinematicContacts);
    f.Property("velocity", &Rigidbody2D::setVelocity);
    f.Property("angularVelocity", &Rigidbody2D::setAngularVelocity);
  });
  TypeRegistry::RegisterComponent<CircleCollider2D>("CircleCollider2D", [](auto& f) {
    ColliderFields(f);
    f.Property("radius", &CircleCollider2D::setRadius);
  });
  TypeRegistry::RegisterComponent<BoxCollider2D>("BoxCollider2D", [](auto& f) {
    ColliderFields(f);
    f.Property("size", &BoxCollider2D::setSize);
    f.Property("angle", &BoxCollider2D::setAngle);
  });
  TypeRegistry::RegisterComponent<PolygonCollider2D>("PolygonCollider2D", [](auto& f) {
    ColliderFields(f);
    f.Property("points", &PolygonCollider2D::setPoints);
  });
  // The three setters run one at a time in template order, so the collider passes through states
  // that mix new and old values.
  TypeRegistry::RegisterComponent<GearCollider2D>("GearCollider2D", [](auto& f) {
    ColliderFields(f);
    f.Property("teeth", &GearCollider2D::setTeeth);
    f.Property("rootRadius", &GearCollider2D::setRootRadius);
    f.Property("tipRadius", &GearCollider2D::setTipRadius);
  });
  TypeRegistry::RegisterComponent<HingeJoint2D>("HingeJoint2D", [](auto& f) {
    AnchoredFields(f);
    f.Property("useLimits", &HingeJoint2D::setUseLimits);
    f.Property("limits", &HingeJoint2D::setLimits);
    f.Property("useMotor", &HingeJoint2D::setUseMotor);
    f.Property("motor", &HingeJoint2D::setMotor);
  });
  // Order matters here. Listing only distance 3 holds the anchors at 3, since setting a distance
  // turns auto-configuration off; listing autoConfigureDistance true after it turns that on again,
  // and the build measures the distance from the poses.
  TypeRegistry::RegisterComponent<DistanceJoint2D>("DistanceJoint2D", [](auto& f) {
    AnchoredFields(f);
    f.Property("autoConfigureDistance", &DistanceJoint2D::setAutoConfigureDistance);
    f.Property("distance", &DistanceJoint2D::setDistance);
    f.Property("maxDistanceOnly", &DistanceJoint2D::setMaxDistanceOnly);
  });
  TypeRegistry::RegisterComponent<SpringJoint2D>("SpringJoint2D", [](auto& f) {
    AnchoredFields(f);
    f.Property("autoConfigureDistance", &SpringJoint2D::setAutoConfigureDistance);
    f.Property("distance", &SpringJoint2D::setDistance);
    f.Property("frequency", &SpringJoint2D::setFrequency);
    f.Property("dampingRatio", &SpringJoint2D::setDampingRatio);
  });
  // TargetJoint2D derives straight from Joint2D, so AnchoredFields does not fit it and the shared
  // joint settings are repeated. A new Joint2D property must be added in both places.
  // connectedBody is not offered, as this joint pulls towards a world point.
  TypeRegistry::RegisterComponent<TargetJoint2D>("TargetJoint2D", [](auto& f) {
    f.Property("enableCollision", &Joint2D::setEnableCollision);
    f.Property("breakForce", &Joint2D::setBreakForce);
    f.Property("breakTorque", &Joint2D::setBreakTorque);
    f.Property("anchor", &TargetJoint2D::setAnchor);
    f.Property("autoConfigureTarget", &TargetJoint2D::setAutoConfigureTarget);
    f.Property("target", &TargetJoint2D::setTarget);
    f.Property("maxForce", &TargetJoint2D::setMaxForce);
    f.Property("frequency", &TargetJoint2D::setFrequency);
    f.Property("dampingRatio", &TargetJoint2D::setDampingRatio);
  });
  // These are public data members, written directly with no setter call.
  TypeRegistry::RegisterComponent<ClickCollider>("ClickCollider", [](auto& f) {
    f.Field("shape", &ClickCollider::shape);
    f.Field("center", &ClickCollider::center);
    f.Field("size", &ClickCollider::size);
    f.Field("radius", &ClickCollider::radius);
    f.Field("height", &ClickCollider::height);
  });
}

}  // namespace platform
