veld_bench(forward forward.cpp DEPS veld_forward veld_surveys)
