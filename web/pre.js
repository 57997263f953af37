// Runs inside the program's module, before main. The program's working
// folder is /velmarrow, kept in the browser's database (IDBFS): it is read in
// before main starts and stored again after every write, so a reload keeps
// WhiteSample.bmp and Messages.txt.
Module.preRun = Module.preRun || [];
Module.preRun.push(function () {
    FS.mkdir("/velmarrow");
    FS.mount(IDBFS, {}, "/velmarrow");
    FS.chdir("/velmarrow");
    addRunDependency("velmarrow-files");
    FS.syncfs(true, function (error) {
        if (error) {
            err("the stored files could not be read: " + error);
        }
        removeRunDependency("velmarrow-files");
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
        return stored;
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
    };
})();
