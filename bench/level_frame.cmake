bench(level_frame_bench game_app)
