; The setup's own words in the four languages of the app, in the same voice as
; its catalogues (Spanish "tú", French "vous"). NSIS picks the language that
; matches the system and falls back to English.

LangString SecProgram ${LANG_ENGLISH} "Stashwell"
LangString SecProgram ${LANG_ARABIC} "Stashwell"
LangString SecProgram ${LANG_SPANISH} "Stashwell"
LangString SecProgram ${LANG_FRENCH} "Stashwell"

LangString SecDeleteHistory ${LANG_ENGLISH} "Also delete my clipboard history"
LangString SecDeleteHistory ${LANG_ARABIC} "احذف أيضًا سجل الحافظة"
LangString SecDeleteHistory ${LANG_SPANISH} "Borrar también mi historial del portapapeles"
LangString SecDeleteHistory ${LANG_FRENCH} "Supprimer aussi mon historique du presse-papiers"

LangString DescDeleteHistory ${LANG_ENGLISH} "Removes everything Stashwell kept: your copies, pins and settings. Leave it unticked to find them again if you reinstall."
LangString DescDeleteHistory ${LANG_ARABIC} "يحذف كل ما احتفظ به Stashwell: ما نسخته والعناصر المثبّتة والإعدادات. اتركه دون تحديد لتجدها من جديد إن أعدت التثبيت."
LangString DescDeleteHistory ${LANG_SPANISH} "Elimina todo lo que Stashwell guardó: tus copias, los elementos fijados y la configuración. Déjalo sin marcar para recuperarlos si lo vuelves a instalar."
LangString DescDeleteHistory ${LANG_FRENCH} "Supprime tout ce que Stashwell a gardé : vos copies, vos éléments épinglés et vos paramètres. Laissez la case vide pour les retrouver si vous le réinstallez."

LangString RuntimeMissing ${LANG_ENGLISH} "Stashwell is installed and keeps what you copy from now on.$\r$\n$\r$\nTo show its window, Stashwell needs the Microsoft Edge WebView2 Runtime, which is not on this computer yet. You can download it free of charge from Microsoft's website.$\r$\n$\r$\nOpen that page now?"
LangString RuntimeMissing ${LANG_ARABIC} "تم تثبيت Stashwell، وسيحفظ ما تنسخه من الآن.$\r$\n$\r$\nليعرض نافذته، يحتاج Stashwell إلى Microsoft Edge WebView2 Runtime، وهو غير مثبّت على هذا الحاسوب بعد. يمكنك تنزيله مجانًا من موقع Microsoft.$\r$\n$\r$\nهل تريد فتح تلك الصفحة الآن؟"
LangString RuntimeMissing ${LANG_SPANISH} "Stashwell está instalado y desde ahora guarda lo que copias.$\r$\n$\r$\nPara mostrar su ventana, Stashwell necesita Microsoft Edge WebView2 Runtime, que aún no está en este equipo. Puedes descargarlo gratis desde el sitio web de Microsoft.$\r$\n$\r$\n¿Quieres abrir esa página ahora?"
LangString RuntimeMissing ${LANG_FRENCH} "Stashwell est installé et garde désormais ce que vous copiez.$\r$\n$\r$\nPour afficher sa fenêtre, Stashwell a besoin de Microsoft Edge WebView2 Runtime, qui n’est pas encore sur cet ordinateur. Vous pouvez le télécharger gratuitement sur le site de Microsoft.$\r$\n$\r$\nOuvrir cette page maintenant ?"

LangString StillRunning ${LANG_ENGLISH} "Stashwell is still running and did not close when asked. Quit it from its icon in the notification area, then choose Retry."
LangString StillRunning ${LANG_ARABIC} "ما زال Stashwell قيد التشغيل ولم يُغلق عند طلب ذلك. أنهِه من أيقونته في منطقة الإعلامات، ثم اختر «إعادة المحاولة»."
LangString StillRunning ${LANG_SPANISH} "Stashwell sigue abierto y no se cerró cuando se le pidió. Ciérralo desde su icono en el área de notificación y luego elige Reintentar."
LangString StillRunning ${LANG_FRENCH} "Stashwell est toujours ouvert et ne s’est pas fermé quand on le lui a demandé. Quittez-le depuis son icône dans la zone de notification, puis choisissez Réessayer."
