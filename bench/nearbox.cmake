veld_bench(nearbox nearbox.cpp DEPS veld_forward veld_surveys)
