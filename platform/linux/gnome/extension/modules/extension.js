// Stashwell's companion in GNOME Shell 45 and later, which load extensions
// as ES modules.
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

import {StashwellService} from './service.js';

export default class StashwellExtension extends Extension {
    enable() {
        this._service = new StashwellService(Main.wm);
    }

    disable() {
        this._service?.destroy();
        this._service = null;
    }
}
