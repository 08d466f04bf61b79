bench(engine_bench platform_engine)
