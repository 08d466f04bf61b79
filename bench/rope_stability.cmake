bench(rope_stability_bench game_core)
