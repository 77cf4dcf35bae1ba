// The "Go live" card: the live stream's URL, key, start and stop, and what
// the stream reports (state, time live, bitrate sent, reconnects). A block of
// its own with its own WebSocket to the same API: its commands are the
// command line's ("stream start", "stream key", ...) through the host's one
// command table. The key is sent once and never shown: the host answers with
// the URL masked.
"use strict";

(() => {
    const $ = (id) => document.getElementById(id);
    if (!$("golive-section")) {
        return;
    }
    const kStates = ["stopped", "connecting", "live", "reconnecting"];
    let socket = null;
    let nextId = 1;
    const waiting = new Map();

    function connect() {
        // The token qmhost wrote into the page, as the main panel sends it.
        const token = document.querySelector("meta[name='qmpanel-token']").content;
        socket = new WebSocket(`ws://${location.host}/api?token=${encodeURIComponent(token)}`);
        socket.onopen = refresh;
        socket.onclose = () => setTimeout(connect, 2000);
        socket.onmessage = (message) => {
            let value;
            try {
                value = JSON.parse(message.data);
            } catch (e) {
                return;
            }
            if (value.type === "result" && waiting.has(value.id)) {
                waiting.get(value.id)(value);
                waiting.delete(value.id);
            } else if (value.type === "event" && value.channel === "modStream_ob") {
                onEvent(value.code, value.args.map((a) => a.value));
            }
        };
    }

    function run(...words) {
        return new Promise((resolve) => {
            if (!socket || socket.readyState !== WebSocket.OPEN) {
                resolve({ ok: false, error: "not connected" });
                return;
            }
            const id = nextId++;
            waiting.set(id, resolve);
            socket.send(JSON.stringify({ id, command: words.map(String) }));
        });
    }

    function say(text) {
        $("golive-message").textContent = text || "";
    }

    function show(state, seconds, kbps, reconnects, dropped) {
        $("golive-state").textContent = kStates[state] || "stopped";
        $("golive-state").classList.toggle("bad", state === 3);
        const s = Math.max(0, Math.floor(seconds));
        $("golive-time").textContent =
            `${Math.floor(s / 3600)}:${String(Math.floor(s / 60) % 60).padStart(2, "0")}:` +
            `${String(s % 60).padStart(2, "0")}`;
        $("golive-kbps").textContent = `${kbps} kb/s`;
        $("golive-reconnects").textContent = String(reconnects);
        $("golive-dropped").textContent = String(dropped);
        $("golive-start").disabled = state !== 0;
        $("golive-stop").disabled = state === 0;
    }

    async function refresh() {
        const result = await run("stream", "status");
        if (!result.ok || !result.data) {
            return;
        }
        const d = result.data;
        show(kStates.indexOf(d.state), d.secondsLive, d.kbps, d.reconnects, d.framesDropped);
        $("golive-url").placeholder = d.url || "rtmp://server/application";
        $("golive-key").placeholder = d.keySet ? "stored (hidden)" : "stream key";
        $("golive-bitrate").value = d.bitrateKbps;
        if (d.lastError) {
            say(d.lastError);
        }
    }

    function onEvent(code, args) {
        if (code === 4) {
            show(args[4], args[0], args[1], args[3], args[2]);
        } else if (code === 1) {
            say(`stopped: ${args[0]}`);
            refresh();
        } else if (code === 2) {
            say(`connection lost (${args[0]}); next try in ${args[1]} s`);
        } else if (code === 0 || code === 3) {
            say(code === 0 ? "live" : "connected again");
            refresh();
        }
    }

    $("golive-start").addEventListener("click", async () => {
        const key = $("golive-key").value.trim();
        $("golive-key").value = "";
        if (key) {
            const stored = await run("stream", "key", key);
            if (!stored.ok) {
                say(stored.error);
                return;
            }
        }
        const bitrate = await run("stream", "bitrate", $("golive-bitrate").value);
        if (!bitrate.ok) {
            say(bitrate.error);
            return;
        }
        const url = $("golive-url").value.trim();
        const started = url ? await run("stream", "start", url) : await run("stream", "start");
        $("golive-url").value = "";
        say(started.ok ? "connecting…" : started.error);
        refresh();
    });
    $("golive-stop").addEventListener("click", async () => {
        await run("stream", "stop");
        refresh();
    });
    connect();
})();
