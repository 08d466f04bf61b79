bench(physics_bench platform_physics box2d::box2d)
