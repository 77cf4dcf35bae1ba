// The control panel's page: one WebSocket to qmhost carries every command (the
// words of the command line) and every notification. The page never keeps a
// state of its own that the host could contradict: each control shows what
// the host last reported, so two open pages and the command line stay in step.
// After every command (from any page or the command line) the host says which
// one ran; the page then reads again what that command may have changed.
"use strict";

(() => {
    const $ = (id) => document.getElementById(id);

    // The start's token, which qmhost wrote into the page. It goes only in
    // the addresses the page asks its own server for (never a cookie, which
    // every other server on this computer would be sent too), and the page's
    // Referrer-Policy keeps it from any other.
    const token = document.querySelector("meta[name='qmpanel-token']").content;
    const withToken = (url) => url + (url.includes("?") ? "&" : "?") + "token=" + token;

    // ---------------------------------------------------------------- socket

    let socket = null;
    let nextId = 1;
    const waiting = new Map();  // request id -> {resolve}
    let retryMs = 500;

    function connect() {
        socket = new WebSocket(withToken(`ws://${location.host}/api`));
        socket.onopen = () => {
            retryMs = 500;
            setConnection("connected", true);
            refreshAll();
        };
        let opened = false;
        socket.addEventListener("open", () => { opened = true; });
        socket.onclose = async () => {
            // A refused handshake tells the page nothing: ask the same address
            // plainly, which answers with the reason (too many open pages).
            let reason = "qmhost is not answering";
            if (!opened) {
                try {
                    const r = await fetch(withToken("/api"));
                    if (r.status === 503) {
                        reason = (await r.text()).replace(/^qmhost panel: /, "").trim();
                    }
                } catch (e) {
                    // qmhost is gone: the reason stands
                }
            }
            setConnection("disconnected: " + reason, false);
            for (const { resolve } of waiting.values()) {
                resolve({ ok: false, error: "the connection to qmhost closed", data: null });
            }
            waiting.clear();
            setTimeout(connect, retryMs);
            retryMs = Math.min(retryMs * 2, 8000);
        };
        socket.onmessage = (message) => {
            let value;
            try {
                value = JSON.parse(message.data);
            } catch (e) {
                return;
            }
            if (value.type === "result") {
                const entry = waiting.get(value.id);
                if (entry) {
                    waiting.delete(value.id);
                    entry.resolve(value);
                }
            } else if (value.type === "event") {
                onEvent(value.channel, value.code, value.args.map((a) => a.value));
            } else if (value.type === "command") {
                if (value.ok) {
                    onCommandRan(value.command);
                }
            }
        };
    }

    function setConnection(text, ok) {
        const el = $("connection");
        el.textContent = text;
        el.classList.toggle("bad", !ok);
        document.body.classList.toggle("offline", !ok);
    }

    // Runs one command; resolves with the host's answer. A failure shows the
    // host's own message.
    function run(...words) {
        return new Promise((resolve) => {
            if (!socket || socket.readyState !== WebSocket.OPEN) {
                resolve({ ok: false, error: "not connected", data: null });
                return;
            }
            const id = nextId++;
            waiting.set(id, { resolve });
            socket.send(JSON.stringify({ id, command: words.map(String) }));
        }).then((result) => {
            // What a read finds missing (no camera chosen) is no error of the user's.
            if (!result.ok && !isRead(words)) {
                showMessage(result.error || "failed");
            }
            return result;
        });
    }

    // An error stays where the person looks until they dismiss it.
    function showMessage(text) {
        $("message-text").textContent = text.trim();
        $("message").hidden = false;
    }
    $("message-close").addEventListener("click", () => { $("message").hidden = true; });

    // ------------------------------------------------------------- refreshing

    // Operations that only read: the notice that they ran changes nothing.
    const kReads = new Set(["show", "list", "current", "name", "state", "time", "recording",
                            "sizes", "path", "thumbnail", "duration", "dir", "open", "help"]);
    // Operations that read when given no value ("text size", "media mode").
    const kReadWithoutValue = new Set(["text", "facethin", "audio", "mode", "size"]);

    const refreshers = {
        text: refreshText,
        facethin: refreshFaceThin,
        filter: refreshFilters,
        border: refreshBorders,
        media: refreshMediaState,
        slide: refreshSlides,
        record: refreshRecords,
        snapshot: () => refreshRecordKind("image"),
        camera: refreshCamera,
        audio: refreshAudio,
    };
    const pending = new Set();

    function refreshSoon(module) {
        if (pending.has(module)) {
            return;
        }
        pending.add(module);
        setTimeout(() => {
            pending.delete(module);
            refreshers[module]();
        }, 30);
    }

    function isRead(words) {
        const [module, op] = words;
        return kReads.has(op) ||
               (words.length === 2 && (kReadWithoutValue.has(module) || kReadWithoutValue.has(op)));
    }

    function onCommandRan(words) {
        const [module, op] = words;
        if ((module === "media" && op === "volume") || (module === "slide" && op === "stretch") ||
            (module === "state" && op === "return" && words.length === 3)) {
            refreshState();
        }
        if (!(module in refreshers) || isRead(words)) {
            return;
        }
        if (module === "media" && (op === "remove" || op === "delete")) {
            for (const id of words.slice(2)) {
                media.delete(Number(id));
            }
            renderMedia();
        }
        if (module === "media" && op === "add") {
            return;  // each entry arrives as its own notification
        }
        refreshSoon(module);
    }

    // On every (re)connect: the whole state, not only what changes from now on.
    function refreshAll() {
        media.clear();
        renderMedia();
        for (const module of Object.keys(refreshers)) {
            refreshers[module]();
        }
        run("media", "list");
        refreshState();
        refreshRecording();
    }

    // What no module's own reads report: the source, the camera, the play
    // list's volume, the slides' stretch (qmhost keeps them).
    async function refreshState() {
        const r = await run("state", "show");
        if (!r.ok) {
            return;
        }
        showSource(r.data.source);
        $("camera-state").textContent = r.data.camera ? "capturing" : "stopped";
        setValue("media-volume", r.data.mediaVolume);
        $("slide-stretch").checked = r.data.slideStretch;
        const back = await run("state", "return");
        if (back.ok) {
            $("source-return").checked = back.data;
        }
    }
    $("source-return").addEventListener("change", (e) => run("state", "return", onOff(e.target)));

    async function refreshRecording() {
        const [video, audio] = await Promise.all([
            run("record", "recording", "video"), run("record", "recording", "audio")]);
        showRecording(video.ok && video.data >= 0 ? 0 : audio.ok && audio.data >= 0 ? 1 : -1);
    }

    // -------------------------------------------------------------- preview

    function startPreview() {
        const fps = $("preview-fps").value;
        $("preview").src = withToken(`/stream.mjpg?fps=${fps}&t=${Date.now()}`);
    }
    $("preview-fps").addEventListener("change", startPreview);
    // A stream that broke (qmhost restarted) comes back on its own.
    $("preview").addEventListener("error", () => setTimeout(startPreview, 1000));

    const kSources = ["default picture", "play list", "slide show", "camera"];
    let currentSource = 0;
    function showSource(type) {
        currentSource = type;
        $("source").textContent = "source: " + (kSources[type] || "unknown");
        for (const button of document.querySelectorAll("#source-switch button")) {
            const selected = Number(button.dataset.source) === type;
            button.classList.toggle("selected", selected);
            button.setAttribute("aria-pressed", String(selected));
        }
    }

    // The source switch: each source is started as its own controls do;
    // the default picture is what shows once the current source stops.
    function switchSource(type) {
        if (type === currentSource) {
            return;
        }
        if (type === 3) {
            run("camera", "start");
        } else if (type === 1) {
            $("media-play").click();
        } else if (type === 2) {
            run("slide", "play");
        } else if (currentSource === 3) {
            run("camera", "stop");
        } else if (currentSource === 1) {
            run("media", "stop");
        } else if (currentSource === 2) {
            run("slide", "stop");
        }
    }
    for (const button of document.querySelectorAll("#source-switch button")) {
        button.addEventListener("click", () => switchSource(Number(button.dataset.source)));
    }

    // Shortcuts (shown in the page), never while typing in a field.
    const kKeys = {
        v: () => $("record-video").click(),
        a: () => $("record-audio").click(),
        s: () => $("snapshot-take").click(),
        1: () => switchSource(3),
        2: () => switchSource(1),
        3: () => switchSource(2),
        0: () => switchSource(0),
    };
    document.addEventListener("keydown", (e) => {
        const field = e.target.closest && e.target.closest("input, select, textarea, [contenteditable]");
        const action = kKeys[e.key.toLowerCase()];
        if (field || e.ctrlKey || e.altKey || e.metaKey || !action) {
            return;
        }
        e.preventDefault();
        action();
    });

    // Readable labels for the names the assets give in another script; the
    // stored names stay as they are (and show beside the label).
    const kLabels = {
        "怀旧": "Nostalgia", "日系": "Japanese film", "清凉": "Cool", "温暖": "Warm",
        "紫丁香": "Lilac", "红润": "Rosy", "红粉佳人": "Pink lady", "彩灯": "Fairy lights",
        "波浪": "Waves",
    };
    const labelOf = (name) => kLabels[name] || name;

    // --------------------------------------------------------------- tiles

    function renderTiles(container, kind, items, onPick) {
        container.replaceChildren();
        const none = document.createElement("button");
        none.type = "button";
        none.className = "tile none";
        none.dataset.id = "-1";
        none.textContent = "none";
        none.addEventListener("click", () => onPick("none"));
        container.append(none);
        let anySelected = false;
        for (const item of items) {
            const tile = document.createElement("button");
            tile.type = "button";
            tile.className = "tile";
            tile.dataset.id = item.id;
            tile.title = item.name;
            const img = document.createElement("img");
            img.src = withToken(`/file/${kind}/${item.id}`);
            img.alt = labelOf(item.name);
            const label = document.createElement("span");
            label.className = "label";
            label.textContent = labelOf(item.name);
            tile.append(img, label);
            tile.addEventListener("click", () => onPick(item.id));
            tile.classList.toggle("selected", !!item.selected);
            anySelected = anySelected || !!item.selected;
            container.append(tile);
        }
        none.classList.toggle("selected", !anySelected);
    }

    function selectTile(container, id) {
        for (const tile of container.children) {
            tile.classList.toggle("selected", Number(tile.dataset.id) === id);
        }
    }

    async function refreshFilters() {
        const r = await run("filter", "list");
        if (r.ok) {
            renderTiles($("filters"), "filter", r.data, (id) => run("filter", "select", id));
        }
    }

    async function refreshBorders() {
        const r = await run("border", "list");
        if (r.ok) {
            renderTiles($("borders"), "border", r.data, (id) => run("border", "select", id));
        }
    }

    // ------------------------------------------------------------ text band

    const hex2 = (n) => n.toString(16).padStart(2, "0");
    // A COLORREF (red in the low byte) as "#rrggbb", and back keeping its top byte.
    const colourToCss = (c) => "#" + hex2(c & 255) + hex2((c >>> 8) & 255) + hex2((c >>> 16) & 255);
    function cssToColour(css, previous) {
        const r = parseInt(css.slice(1, 3), 16);
        const g = parseInt(css.slice(3, 5), 16);
        const b = parseInt(css.slice(5, 7), 16);
        return "0x" + (((previous & 0xff000000) >>> 0) + (b << 16) + (g << 8) + r).toString(16);
    }
    let textState = {};
    const kDirections = ["left", "none", "right"];

    async function refreshText() {
        const r = await run("text", "show");
        if (!r.ok) {
            return;
        }
        const t = (textState = r.data);
        setChecked("text-enable", t.enable);
        setValue("text-text", t.text);
        setValue("text-font", t.font);
        setValue("text-size", t.size);
        setValue("text-color", colourToCss(t.color));
        setValue("text-bkcolor", colourToCss(t.bkcolor));
        setValue("text-alpha", t.alpha);
        setValue("text-speed", t.speed);
        setValue("text-pos", t.pos);
        setValue("text-direction", kDirections[t.direction] || "left");
        setChecked("text-bold", t.bold);
        setChecked("text-italic", t.italic);
        setChecked("text-underline", t.underline);
    }

    // A field the user is typing in keeps what is typed.
    function setValue(id, value) {
        const el = $(id);
        if (document.activeElement !== el || el.type === "checkbox") {
            el.value = value;
        }
    }
    function setChecked(id, value) {
        $(id).checked = !!value;
    }
    const onOff = (el) => (el.checked ? "on" : "off");

    $("text-enable").addEventListener("change", (e) => run("text", "enable", onOff(e.target)));
    for (const op of ["bold", "italic", "underline"]) {
        $("text-" + op).addEventListener("change", (e) => run("text", op, onOff(e.target)));
    }
    for (const op of ["text", "font", "size", "alpha", "speed", "pos", "direction"]) {
        const verb = op === "text" ? "set" : op;
        $("text-" + op).addEventListener("change", (e) => run("text", verb, e.target.value));
    }
    for (const op of ["color", "bkcolor"]) {
        $("text-" + op).addEventListener("change", (e) =>
            run("text", op, cssToColour(e.target.value, textState[op] || 0)));
    }

    // ------------------------------------------------------------ face thin

    async function refreshFaceThin() {
        const r = await run("facethin", "show");
        if (r.ok) {
            setChecked("facethin-enable", r.data.enable);
            setValue("facethin-ratio", r.data.ratio);
            $("facethin-ratio-value").textContent = r.data.ratio;
        }
    }
    $("facethin-enable").addEventListener("change", (e) => run("facethin", "enable", onOff(e.target)));
    // While dragging, at most one command per 100 ms; the last value always goes.
    throttledRange($("facethin-ratio"), 100, (v) => {
        $("facethin-ratio-value").textContent = v;
        return run("facethin", "ratio", v);
    });

    function throttledRange(el, ms, send) {
        let timer = null;
        let last = 0;
        const fire = () => {
            timer = null;
            last = Date.now();
            send(el.value);
        };
        el.addEventListener("input", () => {
            if (timer) {
                return;
            }
            timer = setTimeout(fire, Math.max(0, ms - (Date.now() - last)));
        });
        el.addEventListener("change", () => {
            clearTimeout(timer);
            fire();
        });
    }

    // ------------------------------------------------------------ play list

    const media = new Map();  // id -> {id, path, duration}
    let mediaPlaying = -1;
    let mediaState = 2;
    const kMediaStates = ["playing", "paused", "stopped"];

    const baseName = (path) => path.replace(/^.*\//, "").replace(/\.[^.]*$/, "");
    const clock = (s) => {
        s = Math.max(0, Math.floor(s));
        return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
    };

    function entryElement(thumbnail, name, detail) {
        const li = $("entry-template").content.firstElementChild.cloneNode(true);
        const img = li.querySelector(".thumb");
        if (thumbnail) {
            img.src = thumbnail;
        } else {
            img.remove();
        }
        li.querySelector(".name").textContent = name;
        li.querySelector(".detail").textContent = detail;
        return li;
    }

    function actionButton(li, text, handler) {
        const button = document.createElement("button");
        button.type = "button";
        button.textContent = text;
        button.addEventListener("click", handler);
        li.querySelector(".actions").append(button);
        return button;
    }

    function renderMedia() {
        const list = $("media-list");
        list.replaceChildren();
        for (const entry of media.values()) {
            const li = entryElement(withToken(`/file/media/${entry.id}`), baseName(entry.path),
                entry.duration === undefined ? "" : clock(entry.duration));
            li.dataset.id = entry.id;
            li.title = entry.path;
            li.classList.toggle("playing", entry.id === mediaPlaying);
            li.addEventListener("dblclick", () => run("media", "play", entry.id));
            actionButton(li, "Play", () => run("media", "play", entry.id));
            actionButton(li, "Remove", () => run("media", "remove", entry.id));
            list.append(li);
        }
        updateMediaPosition();
    }

    async function addMediaEntry(id, path) {
        if (!media.has(id)) {
            media.set(id, { id, path, duration: undefined });
            renderMedia();
        }
        const entry = media.get(id);
        if (entry.duration === undefined) {
            const r = await run("media", "duration", id);
            if (r.ok && media.get(id) === entry) {
                entry.duration = r.data;
                renderMedia();
            }
        }
    }

    async function refreshMediaState() {
        const [state, current, mode] = await Promise.all([
            run("media", "state"), run("media", "current"), run("media", "mode")]);
        if (state.ok) {
            showMediaState(state.data);
        }
        if (current.ok) {
            mediaPlaying = current.data;
        }
        if (mode.ok) {
            $("media-mode").value = ["order", "looplist", "loopone", "random"][mode.data] || "order";
        }
        const stretch = await run("media", "stretch");
        if (stretch.ok) {
            $("media-stretch").checked = stretch.data === true;
        }
        renderMedia();
    }

    function showMediaState(state) {
        mediaState = state;
        $("media-state").textContent = kMediaStates[state] || "unknown";
        if (state === 2) {
            mediaPosition = 0;
            updateMediaPosition();
        }
    }

    let mediaPosition = 0;
    let seeking = false;
    function updateMediaPosition() {
        const entry = media.get(mediaPlaying);
        const duration = entry && entry.duration ? entry.duration : 0;
        const bar = $("media-position");
        bar.max = duration;
        bar.disabled = !(duration > 0 && mediaState !== 2);
        if (!seeking) {
            bar.value = mediaPosition;
        }
        $("media-time").textContent = `${clock(mediaPosition)} / ${clock(duration)}`;
    }

    $("media-position").addEventListener("input", () => { seeking = true; });
    $("media-position").addEventListener("change", async (e) => {
        await run("media", "seek", e.target.value);
        seeking = false;
    });

    $("media-add").addEventListener("submit", async (e) => {
        e.preventDefault();
        const path = $("media-path").value.trim();
        if (path && (await run("media", "add", path)).ok) {
            $("media-path").value = "";
        }
    });
    $("media-play").addEventListener("click", () => {
        if (mediaState === 1) {
            run("media", "resume");
        } else if (mediaPlaying >= 0 && media.has(mediaPlaying)) {
            run("media", "play", mediaPlaying);
        } else if (media.size > 0) {
            run("media", "play", media.keys().next().value);
        }
    });
    $("media-pause").addEventListener("click", () => run("media", "pause"));
    $("media-stop").addEventListener("click", () => run("media", "stop"));
    $("media-next").addEventListener("click", () => run("media", "next"));
    $("media-prev").addEventListener("click", () => run("media", "prev"));
    $("media-mode").addEventListener("change", (e) => run("media", "mode", e.target.value));
    $("media-stretch").addEventListener("change", (e) => run("media", "stretch", onOff(e.target)));
    throttledRange($("media-volume"), 100, (v) => run("media", "volume", v));

    // ----------------------------------------------------------- slide list

    const kSlideStates = ["playing", "paused", "stopped"];

    async function refreshSlides() {
        const [list, state, mode] = await Promise.all([
            run("slide", "list"), run("slide", "state"), run("slide", "mode")]);
        if (list.ok) {
            const ul = $("slide-list");
            ul.replaceChildren();
            for (const entry of list.data) {
                const li = entryElement(entry.thumbnail ? withToken(`/file/slide/${entry.id}`) : "",
                    baseName(entry.path), "");
                li.dataset.id = entry.id;
                li.title = entry.path;
                actionButton(li, "Show", () => run("slide", "play", entry.id));
                actionButton(li, "Remove", () => run("slide", "remove", entry.id));
                ul.append(li);
            }
        }
        if (state.ok) {
            $("slide-state").textContent = kSlideStates[state.data] || "unknown";
        }
        if (mode.ok) {
            $("slide-mode").value = ["order", "looplist", "loopone", "random"][mode.data] || "order";
        }
    }

    $("slide-add").addEventListener("submit", async (e) => {
        e.preventDefault();
        const path = $("slide-path").value.trim();
        if (path && (await run("slide", "add", path)).ok) {
            $("slide-path").value = "";
        }
    });
    $("slide-play").addEventListener("click", () => run("slide", "play"));
    $("slide-pause").addEventListener("click", () => run("slide", "pause"));
    $("slide-stop").addEventListener("click", () => run("slide", "stop"));
    $("slide-mode").addEventListener("change", (e) => run("slide", "mode", e.target.value));
    $("slide-load").addEventListener("click", () => run("slide", "load"));
    $("slide-clear").addEventListener("click", () => {
        if (confirm("Remove every slide from the list? (The pictures stay.)")) {
            run("slide", "clear");
        }
    });
    // The list has no getter for this; the box shows what this page last set.
    $("slide-stretch").addEventListener("change", (e) => run("slide", "stretch", onOff(e.target)));

    // -------------------------------------------------------------- uploads

    // Files from this computer into the user's media folders on qmhost's, then
    // into the list: by the picker or dropped on the list's section. The
    // name and size are checked here for a quick answer and again by qmhost.
    const kMaxUploadBytes = 4 * 1024 * 1024 * 1024;
    const kUploadTypes = {
        media: /\.(mp4|m4v|mkv|webm|mov|avi|flv|ts|mpg|mpeg|wmv|mp3|m4a|aac|wav|ogg|opus|flac|png|jpe?g|bmp|gif)$/i,
        slide: /\.(png|jpe?g|bmp|gif)$/i,
    };

    function uploadOne(kind, file) {
        return new Promise((resolve) => {
            if (!kUploadTypes[kind].test(file.name)) {
                resolve({ ok: false, error: `${file.name}: not a ${kind === "slide" ? "picture" : "media file"} by its name` });
                return;
            }
            if (file.size === 0 || file.size > kMaxUploadBytes) {
                resolve({ ok: false, error: `${file.name}: empty or larger than 4 GiB` });
                return;
            }
            const bar = $(kind + "-progress");
            bar.hidden = false;
            bar.value = 0;
            const xhr = new XMLHttpRequest();
            xhr.open("POST", withToken(`/upload/${kind}?name=${encodeURIComponent(file.name)}`));
            xhr.upload.onprogress = (e) => {
                if (e.lengthComputable) {
                    bar.value = e.loaded / e.total;
                }
            };
            // Once sent, the thumbnail is made: the bar runs without a measure.
            xhr.upload.onload = () => bar.removeAttribute("value");
            xhr.onload = () => {
                let answer = null;
                try {
                    answer = JSON.parse(xhr.responseText);
                } catch (e) {
                    answer = { ok: false, error: xhr.responseText || `upload failed (${xhr.status})` };
                }
                resolve(answer);
            };
            xhr.onerror = () => resolve({ ok: false, error: `${file.name}: the upload failed` });
            xhr.send(file);
        });
    }

    async function upload(kind, files) {
        for (const file of files) {
            const answer = await uploadOne(kind, file);
            if (!answer.ok) {
                showMessage(answer.error || "upload failed");
            }
        }
        $(kind + "-progress").hidden = true;
    }

    for (const kind of ["media", "slide"]) {
        const input = $(kind + "-upload");
        input.addEventListener("change", () => {
            upload(kind, [...input.files]);
            input.value = "";
        });
        const section = $(kind + "-section");
        section.addEventListener("dragover", (e) => {
            if (e.dataTransfer && [...e.dataTransfer.types].includes("Files")) {
                e.preventDefault();
                section.classList.add("dropping");
            }
        });
        section.addEventListener("dragleave", () => section.classList.remove("dropping"));
        section.addEventListener("drop", (e) => {
            e.preventDefault();
            section.classList.remove("dropping");
            upload(kind, [...e.dataTransfer.files]);
        });
    }

    // ------------------------------------------------------------ recording

    const kKinds = ["video", "audio", "image"];
    let recordingKind = -1;
    let snapshotPending = false;

    async function refreshRecords() {
        await Promise.all(kKinds.map(refreshRecordKind));
        const time = await run("record", "time");
        if (time.ok) {
            $("record-time").textContent = clock(time.data);
        }
    }

    async function refreshRecordKind(kind) {
        const r = await run("record", "list", kind);
        if (!r.ok) {
            return;
        }
        const ul = $("records-" + kind);
        ul.replaceChildren();
        for (const rec of r.data) {
            const thumbnail = kind === "audio" || !rec.thumbnail ? ""
                : withToken(`/file/${kind}-thumbnail/${rec.id}?v=${encodeURIComponent(rec.thumbnail)}`);
            const name = kind === "image" ? baseName(rec.path) : rec.name;
            const li = entryElement(thumbnail, name, kind === "image" ? "" : clock(rec.seconds));
            li.dataset.id = rec.id;
            li.title = rec.path;
            const link = document.createElement("a");
            link.href = withToken(`/file/${kind}/${rec.id}?download=1`);
            link.textContent = "Download";
            link.setAttribute("download", "");
            li.querySelector(".actions").append(link);
            if (kind !== "image") {
                actionButton(li, "Rename", () => {
                    const name = prompt("New name of the record", rec.name);
                    if (name) {
                        run("record", "rename", kind, rec.id, name);
                    }
                });
            }
            actionButton(li, "Remove", () => run("record", "remove", kind, rec.id));
            actionButton(li, "Delete", () => {
                if (confirm("Delete the file " + rec.path + "?")) {
                    run("record", "remove", kind, rec.id, "--delete");
                }
            });
            ul.append(li);
        }
    }

    function showRecording(kind) {
        recordingKind = kind;
        $("record-state").textContent = kind < 0 ? "not recording"
            : kind === 0 ? "recording video" : "recording sound";
        $("record-state").classList.toggle("live", kind >= 0);
        $("record-video").textContent = kind === 0 ? "Stop video record" : "Record video";
        $("record-audio").textContent = kind === 1 ? "Stop sound record" : "Record sound";
        $("record-video").classList.toggle("live", kind === 0);
        $("record-audio").classList.toggle("live", kind === 1);
    }

    // A record button of the kind being recorded stops it, never starts another.
    $("record-video").addEventListener("click", () =>
        recordingKind === 0 ? run("record", "stop") : run("record", "start", "video"));
    $("record-audio").addEventListener("click", () =>
        recordingKind === 1 ? run("record", "stop") : run("record", "start", "audio"));
    $("record-stop").addEventListener("click", () => run("record", "stop"));
    // Opens the folder in the file manager of the computer qmhost runs on.
    for (const button of document.querySelectorAll(".open-dir")) {
        button.addEventListener("click", () => run("record", "open", button.dataset.kind));
    }
    $("snapshot-take").addEventListener("click", async () => {
        snapshotPending = (await run("snapshot", "take")).ok;
    });

    async function refreshAudio() {
        const [devices, volume] = await Promise.all([run("audio", "devices"), run("audio", "volume")]);
        const select = $("audio-devices");
        if (devices.ok) {
            select.replaceChildren();
            for (const device of devices.data) {
                select.append(new Option(device.name, device.index, false, device.current));
            }
            if (devices.data.length === 0) {
                select.append(new Option("no sound input", "", true, true));
            }
            select.disabled = devices.data.length === 0;
        }
        if (volume.ok) {
            setValue("audio-volume", volume.data);
        }
    }
    $("audio-devices").addEventListener("change", (e) => run("audio", "device", e.target.value));
    throttledRange($("audio-volume"), 100, (v) => run("audio", "volume", v));

    // --------------------------------------------------------------- camera

    async function refreshCamera() {
        const [list, show] = await Promise.all([run("camera", "list"), run("camera", "show")]);
        if (list.ok) {
            const select = $("camera-list");
            select.replaceChildren();
            for (const camera of list.data) {
                const option = new Option(camera.name, camera.index, false, camera.current);
                select.append(option);
            }
            if (list.data.length === 0) {
                select.append(new Option("no camera", "", true, true));
            }
            select.disabled = list.data.length === 0;
        }
        const sizes = await run("camera", "sizes");
        const select = $("camera-sizes");
        select.replaceChildren();
        if (sizes.ok) {
            for (const size of sizes.data) {
                const text = `${size.width}x${size.height}`;
                const current = show.ok && show.data.width === size.width &&
                                show.data.height === size.height;
                select.append(new Option(text, text, false, current));
            }
        }
        select.disabled = !sizes.ok || sizes.data.length === 0;
    }
    $("camera-list").addEventListener("change", (e) => run("camera", "select", e.target.value));
    $("camera-sizes").addEventListener("change", (e) => {
        const [w, h] = e.target.value.split("x");
        run("camera", "size", w, h);
    });
    $("camera-start").addEventListener("click", () => run("camera", "start"));
    $("camera-stop").addEventListener("click", () => run("camera", "stop"));

    // --------------------------------------------------------------- events

    function onEvent(channel, code, args) {
        switch (channel) {
        case "modVideoMgr_ob":
            if (code === 0) {
                showSource(args[1]);
            }
            break;
        case "modVideoEffectPendant_ob":
            selectTile($("filters"), args[0]);
            break;
        case "modVideoEffectBorder_ob":
            selectTile($("borders"), args[0]);
            break;
        case "modVideoEffectText_ob":
            setChecked("text-enable", args[0]);
            break;
        case "modVideoEffectFaceThin_ob":
            setChecked("facethin-enable", args[0]);
            break;
        case "modMediaList_ob":
            if (code === 0) {
                addMediaEntry(args[0], args[1]);
            } else if (code === 1) {
                mediaPlaying = args[0];
                mediaPosition = args[1];
                updateMediaPosition();
            } else if (code === 2) {
                mediaPlaying = args[0];
                mediaPosition = 0;
                renderMedia();
            } else if (code === 3) {
                showMediaState(args[0]);
            }
            break;
        case "modSlideList_ob":
            if (code === 0 && args[1] === false) {
                showMessage(`${args[2]}: not added to the slide show: not a picture qmhost can read`);
            }
            refreshSoon("slide");
            break;
        case "modRecordList_ob":
            if (code === 0 && args[3] === true) {
                refreshRecordKind(kKinds[args[0]]);
                if (args[0] === 2 && snapshotPending) {
                    snapshotPending = false;
                    run("snapshot", "end");
                }
            } else if (code === 1) {
                showRecording(args[0] === 0 ? args[1] : -1);
                if (args[0] !== 0) {
                    refreshRecordKind(kKinds[args[1]]);
                }
            } else if (code === 2) {
                run("record", "time").then((r) => {
                    if (r.ok) {
                        $("record-time").textContent = clock(r.data);
                    }
                });
            }
            break;
        case "modCamera_ob":
            $("camera-state").textContent = args[0] ? "capturing" : "stopped";
            break;
        }
    }

    connect();
    startPreview();
})();
