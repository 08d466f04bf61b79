bench(startup_bench sdk_facade tools_backend)
