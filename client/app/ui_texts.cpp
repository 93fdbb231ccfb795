#include "ui_texts.h"

QString UiTexts::windowTitle() {
  return tr("Velmorante游戏加速器");
}
QString UiTexts::alreadyRunningTitle() {
  return tr("Velmorante");
}
QString UiTexts::alreadyRunning() {
  return tr("Velmorante已经在运行，请在任务栏通知区域打开。");
}

QString UiTexts::brandTitle() {
  return tr("Velmorante");
}
QString UiTexts::brandSubtitle() {
  return tr("VELMORANTE · 全球游戏加速");
}
QString UiTexts::memberTitle() {
  return tr("登录 / 注册");
}
QString UiTexts::memberTitleSignedIn() {
  return tr("会员中心");
}
QString UiTexts::accountHint() {
  return tr("登录后同步会员与线路");
}
QString UiTexts::membershipUnknown() {
  return tr("会员状态：登录后查看");
}
QString UiTexts::membershipExpiryUnknown() {
  return tr("到期时间：--");
}
QString UiTexts::accountPlaceholder() {
  return tr("邮箱账号");
}
QString UiTexts::passwordPlaceholder() {
  return tr("密码");
}
QString UiTexts::clearInput() {
  return tr("清除");
}
QString UiTexts::rememberAccount() {
  return tr("记住账号");
}
QString UiTexts::loginButton() {
  return tr("登录Velmorante");
}
QString UiTexts::registerButton() {
  return tr("免费注册");
}
QString UiTexts::logoutButton() {
  return tr("退出登录");
}
QString UiTexts::routeCardWaiting() {
  return tr("智能线路 · 等待选择游戏");
}
QString UiTexts::checkingService() {
  return tr("正在检查加速服务…");
}
QString UiTexts::selfCheckButton() {
  return tr("线路自检");
}
QString UiTexts::startButton() {
  return tr("开始加速");
}
QString UiTexts::launchButton() {
  return tr("启动游戏");
}
QString UiTexts::stopButton() {
  return tr("停止加速");
}
QString UiTexts::cancelButton() {
  return tr("取消");
}

QString UiTexts::enterAccountAndPassword() {
  return tr("请输入账号和密码");
}
QString UiTexts::signingIn() {
  return tr("正在登录…");
}
QString UiTexts::signedInAs() {
  return tr("已登录：%1");
}
QString UiTexts::accountName() {
  return tr("账号：%1");
}
QString UiTexts::notSignedIn() {
  return tr("尚未登录");
}
QString UiTexts::signInBeforeStart() {
  return tr("请先登录，再开始加速");
}
QString UiTexts::membershipTrial() {
  return tr("试用会员");
}
QString UiTexts::membershipGrant() {
  return tr("赠送会员");
}
QString UiTexts::membershipPaid() {
  return tr("正式会员");
}
// With 试用会员 and 7 it reads 会员状态：试用会员 · 剩余 7 天. The day's unit is part of the template, so %2 is
// the bare number.
QString UiTexts::membershipActive() {
  return tr("会员状态：%1 · 剩余 %2 天");
}
QString UiTexts::membershipInactive() {
  return tr("会员状态：未开通或已过期");
}
QString UiTexts::membershipExpiry() {
  return tr("到期时间：%1");
}
QString UiTexts::membershipLapsed() {
  return tr("会员已过期，请续费后加速");
}
QString UiTexts::renewMembership() {
  return tr("立即续费");
}

QString UiTexts::routeMatching() {
  return tr("加速线路：正在匹配…");
}
QString UiTexts::gameDetails() {
  return tr("%1 · 加速详情");
}
// The step texts have two lines, the step's name above its state, split by the line break. A
// translation has to keep the break, or both run together on one line.
QString UiTexts::userNetworkReady() {
  return tr("用户网络\n本地网络就绪");
}
QString UiTexts::routeAfterSignIn() {
  return tr("智能线路 · 登录后读取线路");
}
QString UiTexts::nodeAfterSignIn() {
  return tr("加速节点\n登录后测速");
}
QString UiTexts::serverAfterSignIn() {
  return tr("游戏服务器\n登录后读取区服");
}
QString UiTexts::nodeMatching() {
  return tr("加速节点\n正在匹配");
}
QString UiTexts::serverLoading() {
  return tr("游戏服务器\n正在读取区服");
}
QString UiTexts::loadingRegions() {
  return tr("正在读取可用区服…");
}
QString UiTexts::noRegions() {
  return tr("当前游戏暂无可用区服");
}
QString UiTexts::serverNoRegions() {
  return tr("游戏服务器\n暂无区服");
}
QString UiTexts::serverRegion() {
  return tr("游戏服务器\n%1");
}
QString UiTexts::routeTestingNodes() {
  return tr("加速线路：%1 · 正在测试节点");
}
QString UiTexts::loadingNodeLatency() {
  return tr("正在读取节点实时延迟…");
}
QString UiTexts::nodeTestingLatency() {
  return tr("加速节点\n正在测试延迟");
}
QString UiTexts::noOnlineNodes() {
  return tr("当前没有在线加速节点");
}
QString UiTexts::routeNoNodes() {
  return tr("加速线路：暂无可用节点");
}
QString UiTexts::nodeNoneOnline() {
  return tr("加速节点\n暂无在线节点");
}
// %1 is a finished latency text with its unit, as the template adds none: "35 ms" gives 35 ms ·
// 智能推荐 on the second line.
QString UiTexts::nodeRecommended() {
  return tr("加速节点\n%1 · 智能推荐");
}
QString UiTexts::nodeManual() {
  return tr("加速节点\n%1 · 手动选择");
}
// Fill both markers in one call, arg(name, code). With chained calls, a name that itself contains
// %2 would take the second value.
QString UiTexts::currentNode() {
  return tr("当前节点：%1 · %2");
}
QString UiTexts::nodesMeasured() {
  return tr("节点测速完成，可开始加速");
}
QString UiTexts::nodesMeasuring() {
  return tr("正在节点测速，可开始加速");
}
QString UiTexts::nodesListed() {
  return tr("节点已就绪，延迟为服务器参考值，可开始加速");
}
QString UiTexts::latencyUnavailable() {
  return tr("本机不允许发送测速报文，节点延迟为服务器参考值");
}
QString UiTexts::nodeConnectedAt() {
  return tr("加速节点\n%1 · 已连接");
}
QString UiTexts::nodeConnected() {
  return tr("加速节点\n已连接");
}
QString UiTexts::routeTunnelRunning() {
  return tr("加速线路：隧道运行中");
}
QString UiTexts::nodeSilent() {
  return tr("加速节点\n无响应");
}
QString UiTexts::nodeSwitchHint() {
  return tr("节点持续无响应，可一键切换到同区域的其他节点");
}
QString UiTexts::switchNodeButton() {
  return tr("切换到 %1 · %2");
}
QString UiTexts::nodeRecovering() {
  return tr("加速节点\n正在恢复");
}
QString UiTexts::nodeDisconnected() {
  return tr("加速节点\n已断开");
}
QString UiTexts::routeChoiceFailed() {
  return tr("加速线路：读取失败，请重新选择游戏");
}
QString UiTexts::nodeChoiceFailed() {
  return tr("加速节点\n读取失败");
}
QString UiTexts::serverChoiceFailed() {
  return tr("游戏服务器\n读取区服失败");
}
QString UiTexts::nodeChangeHint() {
  return tr("请先停止加速，再从节点列表中选择其他节点");
}

QString UiTexts::nodeEntry() {
  return tr("%1 · %2 · %3");
}
QString UiTexts::latencyMeasured() {
  return tr("%1 ms");
}
QString UiTexts::latencyReference() {
  return tr("参考 %1 ms");
}
QString UiTexts::latencyTimeout() {
  return tr("超时");
}
QString UiTexts::latencyUnmeasured() {
  return tr("未测速");
}
QString UiTexts::recommendedMark() {
  return tr("推荐");
}
QString UiTexts::wordHongKong() {
  return tr("香港");
}
QString UiTexts::wordTokyo() {
  return tr("东京");
}
QString UiTexts::wordJapan() {
  return tr("日本");
}
QString UiTexts::wordSingapore() {
  return tr("新加坡");
}
QString UiTexts::wordSeoul() {
  return tr("首尔");
}
QString UiTexts::wordKorea() {
  return tr("韩国");
}
QString UiTexts::wordTaiwan() {
  return tr("中国台湾");
}
QString UiTexts::wordTestNode() {
  return tr("测试节点");
}
QString UiTexts::wordSmartNode() {
  return tr("智能节点");
}
QString UiTexts::wordNode() {
  return tr("节点");
}
QString UiTexts::nodeHongKong() {
  return tr("香港节点");
}
QString UiTexts::nodeTokyo() {
  return tr("日本东京节点");
}
QString UiTexts::nodeSingapore() {
  return tr("新加坡节点");
}
QString UiTexts::nodeSeoul() {
  return tr("韩国首尔节点");
}
QString UiTexts::nodeTaiwan() {
  return tr("中国台湾节点");
}
QString UiTexts::nodeSmart() {
  return tr("智能加速节点");
}

QString UiTexts::sectionTitle() {
  return tr("游戏中心");
}
QString UiTexts::contentHint() {
  return tr("选择游戏，系统会自动匹配延迟更低的线路");
}
QString UiTexts::searchPlaceholder() {
  return tr("搜索游戏");
}
QString UiTexts::heroTitle() {
  return tr("智能选路，快速进入游戏");
}
QString UiTexts::heroText() {
  return tr("自动选择可用节点 · 游戏流量优先 · 支持一键启动");
}
QString UiTexts::heroBadge() {
  return tr("稳定版");
}
QString UiTexts::coverTagline() {
  return tr("全球游戏加速 · 低延迟");
}
QString UiTexts::allGamesTab() {
  return tr("全部游戏");
}
QString UiTexts::recentTab() {
  return tr("最近加速");
}
QString UiTexts::noGameFound() {
  return tr("未找到相关游戏");
}
QString UiTexts::chooseGameBelow() {
  return tr("请从下方选择游戏");
}
QString UiTexts::smartBadge() {
  return tr("智能推荐开启");
}
QString UiTexts::userNetworkWaiting() {
  return tr("用户网络\n等待检测");
}
QString UiTexts::nodeWaiting() {
  return tr("加速节点\n等待匹配");
}
QString UiTexts::serverWaiting() {
  return tr("游戏服务器\n等待区服");
}
QString UiTexts::flowArrow() {
  return tr("→");
}
QString UiTexts::regionLabel() {
  return tr("区服");
}
QString UiTexts::regionPlaceholder() {
  return tr("选择区服");
}
QString UiTexts::nodeLabel() {
  return tr("节点");
}
QString UiTexts::nodePlaceholder() {
  return tr("选择节点");
}

// Uses %1 and not Qt's plural marker %n, so a translation has a single form for 1 game and for 50.
QString UiTexts::gamesLoaded() {
  return tr("已加载 %1 款游戏，选择一款查看线路");
}
QString UiTexts::libraryLoading() {
  return tr("正在加载游戏库…");
}
QString UiTexts::libraryFailed() {
  return tr("游戏库加载失败：%1");
}
QString UiTexts::libraryEmpty() {
  return tr("游戏库暂无游戏");
}
QString UiTexts::retryButton() {
  return tr("重试");
}
QString UiTexts::launchTitle() {
  return tr("启动游戏");
}
QString UiTexts::launchNotConfigured() {
  return tr("该游戏暂未配置自动启动，请保持Velmorante处于“正在加速”，再从游戏官方启动器打开。");
}
QString UiTexts::steamMissing() {
  return tr("未检测到 Steam，请先安装或手动启动游戏");
}

QString UiTexts::trayOpen() {
  return tr("打开Velmorante");
}
QString UiTexts::trayQuitAndStop() {
  return tr("退出并停止加速");
}
QString UiTexts::gameReconnectNotice() {
  return tr("游戏已在运行，重新连接游戏服务器后加速生效");
}
QString UiTexts::stopCutsGame() {
  return tr("游戏正在通过加速连接，停止加速会使游戏断线");
}
QString UiTexts::stillRunningTitle() {
  return tr("Velmorante仍在运行");
}
QString UiTexts::minimisedToTray() {
  return tr("程序已最小化到任务栏通知区域。");
}
QString UiTexts::stillAccelerating() {
  return tr("加速仍在运行；选择“退出并停止加速”才会断开。");
}
QString UiTexts::trayQuitting() {
  return tr("Velmorante · 正在退出…");
}

QString UiTexts::updateFoundTitle() {
  return tr("发现新版本");
}
QString UiTexts::updateReleased() {
  return tr("Velmorante %1 已发布");
}
QString UiTexts::updateDownloadButton() {
  return tr("下载并升级");
}
QString UiTexts::updateLaterButton() {
  return tr("稍后提醒");
}
QString UiTexts::updateDownloading() {
  return tr("正在下载更新…");
}
// Only a percent sign followed by a digit is a marker; the last one is literal. 42 gives
// 正在下载更新：42%.
QString UiTexts::updateProgress() {
  return tr("正在下载更新：%1%");
}
QString UiTexts::updateFailedTitle() {
  return tr("更新失败");
}
QString UiTexts::installTitle() {
  return tr("安装更新");
}
// Tells the user that the download has passed its security check, so it belongs only after that
// check has succeeded.
QString UiTexts::installQuestion() {
  return tr("新版已下载并通过安全校验。现在退出Velmorante并开始升级吗？");
}
QString UiTexts::installLater() {
  return tr("更新已下载，可稍后重新检查更新");
}
QString UiTexts::installerDidNotStart() {
  return tr("无法启动更新安装程序");
}
