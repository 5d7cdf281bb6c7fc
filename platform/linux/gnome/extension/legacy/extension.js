// Stashwell's companion in GNOME Shell 43 and 44, which load extensions as
// scripts: this loads the service (an ES module beside it) when enabled.
'use strict';
/* exported init */

const ExtensionUtils = imports.misc.extensionUtils;
const Main = imports.ui.main;

class Extension {
    constructor() {
        this._service = null;
        this._enabled = 0;
    }

    enable() {
        // Loading is asynchronous: a disable() (or another enable()) in the
        // meantime makes this load's service unwanted.
        const enabled = ++this._enabled;
        const url = ExtensionUtils.getCurrentExtension().dir.get_child('service.js').get_uri();
        import(url).then(({StashwellService}) => {
            if (enabled === this._enabled)
                this._service = new StashwellService(Main.wm);
        }).catch(e => logError(e, 'Stashwell: cannot load its service'));
    }

    disable() {
        this._enabled++;
        this._service?.destroy();
        this._service = null;
    }
}

function init() {
    return new Extension();
}
