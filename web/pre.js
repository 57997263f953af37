// Runs inside the program's module, before main. The program's working
// folder is /velmarrow, kept in the browser's database (IDBFS): it is read in
// before main starts and stored again after every write, so a reload keeps
// WhiteSample.bmp and Messages.txt.
//
// One page of the site at a time: two pages would each keep their own copy
// of the files, and the one that stored last would undo the other's saves. A
// second page waits for the first to close (the lock goes with its page).
Module.preRun = Module.preRun || [];
Module.preRun.push(function () {
    addRunDependency("velmarrow-files");
    function start() {
        FS.mkdir("/velmarrow");
        FS.mount(IDBFS, {}, "/velmarrow");
        FS.chdir("/velmarrow");
        FS.syncfs(true, function (error) {
            if (error) {
                err("the stored files could not be read: " + error);
            }
            removeRunDependency("velmarrow-files");
        });
    }
    if (!navigator.locks) {
        start(); // no locks outside secure contexts
        return;
    }
    function holdUntilThePageCloses() {
        start();
        return new Promise(function () {});
    }
    navigator.locks.request("velmarrow-files", {ifAvailable: true}, function (lock) {
        if (lock) {
            return holdUntilThePageCloses();
        }
        if (Module.onWaitingForAnotherPage) {
            Module.onWaitingForAnotherPage();
        }
        navigator.locks.request("velmarrow-files", holdUntilThePageCloses);
        return null;
    });
});

// The page's and the program's ways into the files. Stores run one after
// another; each is one database transaction, so a replaced file is either
// the old one or the new one after a reload.
Module.velmarrowFiles = (function () {
    let stored = Promise.resolve();
    function store() {
        // What the program drew before it waits is shown meanwhile.
        if (Module["_velmarrowWindowPass"]) {
            Module["_velmarrowWindowPass"]();
        }
        stored = stored.then(function () {
            return new Promise(function (resolve) {
                FS.syncfs(false, function (error) {
                    if (error) {
                        err("the files could not be stored: " + error);
                    }
                    resolve();
                });
            });
        });
        return stored.then(function () {
            if (Module.velmarrowResumes) {
                Module.velmarrowResumes();
            }
        });
    }
    return {
        store: store,
        read: function (name) {
            try {
                return FS.readFile("/velmarrow/" + name);
            } catch (e) {
                return null;
            }
        },
        write: function (name, bytes) {
            FS.writeFile("/velmarrow/" + name, bytes);
            return store();
        },
        // The picture file as a PNG (app/web_exports.cpp), or null when
        // there is none that reads.
        pictureAsPng: function () {
            const size = Module._velmarrowPictureAsPng();
            if (!size) {
                return null;
            }
            const at = Module._velmarrowPngBytes();
            return HEAPU8.slice(at, at + size);
        },
    };
})();
