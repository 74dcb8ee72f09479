#include "app/Login/CaptchaViewController.h"

CaptchaViewController::CaptchaViewController(QWidget* parent)
    : QWidget(parent)
{
}
