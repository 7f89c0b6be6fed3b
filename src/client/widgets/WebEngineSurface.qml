import QtQuick
import QtWebEngine

// The engine's view of an embedded page, loaded by address only so that screens which never show
// one never load the engine. It tells its model of every load, address and load failure; keeps
// pop-ups in itself; denies every permission, certificate exception and client certificate;
// gives pages no clipboard; and draws white. An empty profile name runs off the record.
WebEngineView {
    id: view
    objectName: "embeddedWebEngine"

    required property QtObject model
    property string profileName: ""
    property string profileFolder: ""

    backgroundColor: "white"
    url: view.model.viewUrl
    settings.javascriptCanAccessClipboard: false
    settings.javascriptCanPaste: false
    settings.javascriptCanOpenWindows: true
    profile: WebEngineProfile {
        offTheRecord: view.profileName === ""
        storageName: view.profileName
        persistentStoragePath: view.profileFolder
        cachePath: view.profileFolder === "" ? "" : view.profileFolder + "/cache"
        httpCacheType: view.profileName === "" ? WebEngineProfile.MemoryHttpCache : WebEngineProfile.DiskHttpCache
    }

    onLoadingChanged: info => {
        if (info.status === WebEngineView.LoadStartedStatus) {
            view.model.loadingEvent("loading");
            return;
        }
        // A failed load here is the main frame's: the model shows its own failure view.
        if (info.status === WebEngineView.LoadFailedStatus)
            view.model.loadFailed(info.url, info.errorCode, info.errorString);
        view.model.loadingEvent("navigationCompleted");
    }
    onUrlChanged: view.model.addressChanged(view.url)
    onNewWindowRequested: request => request.openIn(view)
    onFeaturePermissionRequested: (origin, feature) => view.grantFeaturePermission(origin, feature, false)
    onQuotaRequested: request => request.reject()
    onRegisterProtocolHandlerRequested: request => request.reject()
    onFileSystemAccessRequested: request => request.reject()
    onSelectClientCertificate: selection => selection.selectNone()
    onCertificateError: error => error.rejectCertificate()
}
