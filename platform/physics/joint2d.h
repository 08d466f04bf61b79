#pragma once
// 2D joints. A joint sits on an object with a Rigidbody2D and ties that body to `connectedBody`, or
// to the world when none is set. The Box2D joint is (re)built at the next step (or query): when the
// component is enabled, when its connected body or anchors change; disabling removes it.
//
// Anchors: `anchor` is in the own body's local space, `connectedAnchor` in the connected body's (or
// in world space without one); both are scaled by their transform's scale. With
// `autoConfigureConnectedAnchor` the connected anchor is computed from the current poses each time
// the joint is built, so the joint holds the bodies as they are at that moment.
//
// When a connected body that was set is destroyed, the joint drops out (no Box2D joint) until a new
// connected body is set; it does not fall back to the world.
#include <limits>

#include "platform/engine/object.h"

class b2Joint;
struct b2Vec2;

namespace platform {

class PhysicsWorld;
class Rigidbody2D;
struct PhysicsWorldImpl;
struct JointBuildContext;

struct JointAngleLimits2D {
  float min = 0;  // degrees
  float max = 0;
};

struct JointMotor2D {
  float motorSpeed = 0;  // degrees per second
  float maxMotorTorque = 10000.f;
};

class Joint2D : public Component {
 public:
  ~Joint2D() override;

  Rigidbody2D* attachedRigidbody() const;
  Rigidbody2D* connectedBody() const { return connected_.Get(); }
  void setConnectedBody(Rigidbody2D* body);
  // True when the connected body that was set has been destroyed.
  bool connectedBodyLost() const { return connectedSet_ && !connected_.IsAlive(); }

  bool enableCollision() const { return enableCollision_; }
  void setEnableCollision(bool e);

  // The joint is destroyed (component included) when the reaction exceeds these after a step.
  float breakForce() const { return breakForce_; }
  void setBreakForce(float f);
  float breakTorque() const { return breakTorque_; }
  void setBreakTorque(float t);

  // Reaction of the last step on the own body (newtons, newton metres).
  Vector2 reactionForce() const;
  float reactionTorque() const;
  // A Box2D joint currently exists (builds pending work first).
  bool isSimulating() const;

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 protected:
  // Creates the Box2D joint; `ctx` gives the bodies (own is body B, connected or ground body A).
  virtual b2Joint* Build(JointBuildContext& ctx) = 0;
  // Keeps derived settings in step with the bodies (spring stiffness follows the masses); runs
  // after building and before every step while the Box2D joint exists.
  virtual void Refresh() {}
  void Rebuild();
  b2Joint* live() const;  // the Box2D joint after building pending work, or null
  b2Joint* joint_ = nullptr;
  bool refreshes_ = false;  // Refresh() does something: run it every step

 private:
  friend struct PhysicsWorldImpl;
  PhysicsWorld* world_ = nullptr;
  int worldIndex_ = -1;
  bool pending_ = false;
  bool warned_ = false;
  Handle<Rigidbody2D> connected_;
  bool connectedSet_ = false;
  bool enableCollision_ = false;
  float breakForce_ = std::numeric_limits<float>::infinity();
  float breakTorque_ = std::numeric_limits<float>::infinity();
};

class AnchoredJoint2D : public Joint2D {
 public:
  Vector2 anchor() const { return anchor_; }
  void setAnchor(Vector2 a);
  Vector2 connectedAnchor() const;
  void setConnectedAnchor(Vector2 a);
  bool autoConfigureConnectedAnchor() const { return autoConfigure_; }
  void setAutoConfigureConnectedAnchor(bool a);

  // World positions of the two anchor points; they drift apart when the joint is strained.
  Vector2 WorldAnchor() const;
  Vector2 WorldConnectedAnchor() const;

 protected:
  // Fills the Box2D local anchors of both bodies (and the auto-configured connected anchor).
  void ResolveAnchors(JointBuildContext& ctx, b2Vec2& localA, b2Vec2& localB);

 private:
  Vector2 anchor_;
  Vector2 connectedAnchor_;
  bool autoConfigure_ = true;
};

// Revolute joint. jointAngle = own angle - connected angle - the reference angle captured when the
// joint was built, counter-clockwise positive; limits and the motor act on it.
class HingeJoint2D : public AnchoredJoint2D {
 public:
  bool useLimits() const { return useLimits_; }
  void setUseLimits(bool u);
  JointAngleLimits2D limits() const { return limits_; }
  void setLimits(JointAngleLimits2D l);
  bool useMotor() const { return useMotor_; }
  void setUseMotor(bool u);
  JointMotor2D motor() const { return motor_; }
  void setMotor(JointMotor2D m);

  float jointAngle() const;  // degrees
  float jointSpeed() const;  // degrees per second
  float referenceAngle() const;

 protected:
  b2Joint* Build(JointBuildContext& ctx) override;

 private:
  bool useLimits_ = false;
  JointAngleLimits2D limits_;
  bool useMotor_ = false;
  JointMotor2D motor_;
};

// Keeps the anchors at `distance`; with maxDistanceOnly they may come closer (a rope). With
// autoConfigureDistance the distance is taken from the poses when the joint is built; setting a
// distance switches that off.
class DistanceJoint2D : public AnchoredJoint2D {
 public:
  float distance() const { return distance_; }
  void setDistance(float d);
  bool autoConfigureDistance() const { return autoConfigureDistance_; }
  void setAutoConfigureDistance(bool a);
  bool maxDistanceOnly() const { return maxDistanceOnly_; }
  void setMaxDistanceOnly(bool m);

 protected:
  b2Joint* Build(JointBuildContext& ctx) override;

 private:
  float distance_ = 1.f;
  bool autoConfigureDistance_ = true;
  bool maxDistanceOnly_ = false;
};

// A spring pulling the anchors towards `distance`, with a frequency in hertz and a damping ratio
// relative to the bodies' masses (re-evaluated each step, so mass changes keep the feel).
// Frequency 0 makes it rigid. Distance as for DistanceJoint2D.
class SpringJoint2D : public AnchoredJoint2D {
 public:
  SpringJoint2D() { refreshes_ = true; }
  float distance() const { return distance_; }
  void setDistance(float d);
  bool autoConfigureDistance() const { return autoConfigureDistance_; }
  void setAutoConfigureDistance(bool a);
  float frequency() const { return frequency_; }
  void setFrequency(float hz);
  float dampingRatio() const { return dampingRatio_; }
  void setDampingRatio(float r);

 protected:
  b2Joint* Build(JointBuildContext& ctx) override;
  void Refresh() override;

 private:
  float distance_ = 1.f;
  bool autoConfigureDistance_ = true;
  float frequency_ = 1.f;
  float dampingRatio_ = 0.f;
};

// Pulls the own body's anchor towards a world target with a soft spring limited by maxForce.
class TargetJoint2D : public Joint2D {
 public:
  TargetJoint2D() { refreshes_ = true; }
  Vector2 anchor() const { return anchor_; }
  void setAnchor(Vector2 a);
  Vector2 target() const { return target_; }
  void setTarget(Vector2 t);
  bool autoConfigureTarget() const { return autoConfigureTarget_; }
  void setAutoConfigureTarget(bool a) { autoConfigureTarget_ = a; }
  float maxForce() const { return maxForce_; }
  void setMaxForce(float f);
  float frequency() const { return frequency_; }
  void setFrequency(float hz);
  float dampingRatio() const { return dampingRatio_; }
  void setDampingRatio(float r);

 protected:
  b2Joint* Build(JointBuildContext& ctx) override;
  void Refresh() override;

 private:
  Vector2 anchor_;
  Vector2 target_;
  bool autoConfigureTarget_ = true;
  bool targetSet_ = false;
  float maxForce_ = 1000.f;
  float frequency_ = 5.f;
  float dampingRatio_ = 1.f;
};

}  // namespace platform
